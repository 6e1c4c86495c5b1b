// Dense matrix arithmetic and the matrix exponential of the circuit model.
#include "matrix.h"

#include <cmath>

namespace ds203 {

Matrix Matrix::identity(size_t n) {
    Matrix m(n, n);
    for (size_t i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

Matrix Matrix::operator*(const Matrix& other) const {
    Matrix out(rows_, other.cols_);
    for (size_t r = 0; r < rows_; ++r)
        for (size_t k = 0; k < cols_; ++k) {
            const double a = (*this)(r, k);
            if (a == 0.0) continue;
            for (size_t c = 0; c < other.cols_; ++c) out(r, c) += a * other(k, c);
        }
    return out;
}

Matrix Matrix::operator+(const Matrix& other) const {
    Matrix out = *this;
    for (size_t i = 0; i < v_.size(); ++i) out.v_[i] += other.v_[i];
    return out;
}

Matrix Matrix::scaled(double factor) const {
    Matrix out = *this;
    for (double& x : out.v_) x *= factor;
    return out;
}

double Matrix::norm_inf() const {
    double best = 0.0;
    for (size_t r = 0; r < rows_; ++r) {
        double sum = 0.0;
        for (size_t c = 0; c < cols_; ++c) sum += std::fabs((*this)(r, c));
        if (sum > best) best = sum;
    }
    return best;
}

Matrix expm(const Matrix& m) {
    const size_t n = m.rows();
    // Scale so that the norm is at most 1/2: the Taylor series then converges in under 20 terms
    // to full double precision, and squaring back loses little for the circuits' stable matrices.
    int squarings = 0;
    double norm = m.norm_inf();
    while (norm > 0.5 && squarings < 200) {
        norm /= 2.0;
        ++squarings;
    }
    const Matrix a = m.scaled(std::ldexp(1.0, -squarings));
    Matrix sum = Matrix::identity(n);
    Matrix term = Matrix::identity(n);
    for (int k = 1; k <= 24; ++k) {
        term = (term * a).scaled(1.0 / k);
        sum = sum + term;
        if (term.norm_inf() < 1e-18 * sum.norm_inf()) break;
    }
    for (int i = 0; i < squarings; ++i) sum = sum * sum;
    return sum;
}

}  // namespace ds203
