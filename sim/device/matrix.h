// Small dense matrices for the circuit's state-space model, and the matrix exponential that
// discretises it exactly over an interval of constant input.
#pragma once

#include <cstddef>
#include <vector>

namespace ds203 {

// Row-major rows x cols matrix of doubles; the sizes are a circuit's order, so at most a dozen.
class Matrix {
public:
    Matrix() = default;
    Matrix(size_t rows, size_t cols) : rows_(rows), cols_(cols), v_(rows * cols, 0.0) {}
    static Matrix identity(size_t n);

    size_t rows() const { return rows_; }
    size_t cols() const { return cols_; }
    double& operator()(size_t r, size_t c) { return v_[r * cols_ + c]; }
    double operator()(size_t r, size_t c) const { return v_[r * cols_ + c]; }

    Matrix operator*(const Matrix& other) const;
    Matrix operator+(const Matrix& other) const;
    Matrix scaled(double factor) const;
    // The largest absolute row sum (the infinity norm).
    double norm_inf() const;

private:
    size_t rows_ = 0;
    size_t cols_ = 0;
    std::vector<double> v_;
};

// e^M for a square M, by scaling and squaring with a Taylor series on the scaled matrix; accurate
// to a few units of the last place for the well-scaled matrices a circuit gives.
Matrix expm(const Matrix& m);

}  // namespace ds203
