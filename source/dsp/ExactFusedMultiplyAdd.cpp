// Windows only. The voices' arithmetic is written with fused multiply-adds (std::fma), rounded
// once, exactly as the instructions of FMA processors round them. Where the processor has no
// such instruction, the portable path calls the C library's fma and fmaf. glibc's are exact;
// MinGW-w64's round twice through long double and are off by one bit now and then, which made
// the Windows build sound different from the Linux one. These definitions take their place in
// every Windows binary that links the product (the linker prefers them to the runtime's).
//
// Both are the published emulation through rounding to odd (Boldo and Melquiond, "Emulation of
// FMA and correctly rounded sums: proved algorithms using rounding to odd", IEEE Transactions on
// Computers 57(4), 2008): an exact sum of two doubles rounded to odd, then rounded once to the
// result's precision, is the correctly rounded result. Compiled without contraction (TOVI_DSP_FLAGS).

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
std::uint64_t bitsOf (double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

double fromBits (std::uint64_t bits)
{
    double value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// a + b = sum + error exactly (Knuth's TwoSum).
void twoSum (double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bPart = sum - a;
    error = (a - (sum - bPart)) + (b - bPart);
}

// a * b = product + error exactly (Dekker's product, no fused instruction needed), for
// magnitudes well inside the normal range.
void twoProduct (double a, double b, double& product, double& error)
{
    const auto split = [] (double x, double& high, double& low)
    {
        const double scaled = 134217729.0 * x; // 2^27 + 1
        high = scaled - (scaled - x);
        low = x - high;
    };

    double aHigh, aLow, bHigh, bLow;
    split (a, aHigh, aLow);
    split (b, bHigh, bLow);
    product = a * b;
    error = ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
}

// a + b rounded to odd: an inexact sum keeps the neighbour whose last bit is 1.
double addRoundedToOdd (double a, double b)
{
    double sum, error;
    twoSum (a, b, sum, error);

    if (error != 0.0 && (bitsOf (sum) & 1u) == 0)
        sum = fromBits ((sum > 0.0) == (error > 0.0) ? bitsOf (sum) + 1u : bitsOf (sum) - 1u);

    return sum;
}

bool withinExactRange (double x)
{
    const double magnitude = std::fabs (x);
    return magnitude == 0.0 || (magnitude > 0x1p-450 && magnitude < 0x1p450);
}
} // namespace

extern "C" double fma (double a, double b, double c)
{
    // Outside the range where the product's error term stays exact (never reached by the voices),
    // and for infinities and NaN, plain arithmetic gives the IEEE result or one within a bit.
    if (! withinExactRange (a) || ! withinExactRange (b) || ! withinExactRange (c) || ! withinExactRange (a * b))
        return a * b + c;

    double product, productError, sum, sumError;
    twoProduct (a, b, product, productError);
    twoSum (c, product, sum, sumError);
    return sum + addRoundedToOdd (sumError, productError);
}

extern "C" float fmaf (float a, float b, float c)
{
    // The product of two floats is exact in a double; the double sum rounded to odd has enough
    // bits to round once more, to float, correctly (subnormal floats included).
    const double product = (double) a * (double) b;
    const double sum = product + (double) c;

    if (! std::isfinite (sum))
        return (float) sum;

    return (float) addRoundedToOdd (product, (double) c);
}
