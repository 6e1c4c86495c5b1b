// A sinf that is not the library's: a short odd polynomial, close to the sine but not its bits, for
// the test that the machine's self-check finds it and leaves it to the image's own code.
extern "C" float sinf(float x) {
    const float x2 = x * x;
    return x * (1.0f - x2 * (0.16666667f - x2 * 0.008333333f));
}
