// Windows and the browser only. The voices' arithmetic is written with fused multiply-adds
// (std::fma), rounded once, exactly as the instructions of FMA processors round them. Where the
// processor has no such instruction, the portable path calls the C library's fma and fmaf. glibc's
// are exact; MinGW-w64's round twice through long double and are off by one bit now and then,
// which made the Windows build sound different from the Linux one. These definitions take their
// place in every binary that links the voices there (the linker prefers them to the runtime's),
// so they must be exact for every input, not only for the values the voices reach: the IEEE 754
// result in round-to-nearest, signed zeros, infinities, subnormals and overflow included.
//
// Where the operands and the product lie well inside the normal range (where the voices are), the
// published emulation through rounding to odd (Boldo and Melquiond, "Emulation of FMA and
// correctly rounded sums: proved algorithms using rounding to odd", IEEE Transactions on
// Computers 57(4), 2008): an exact sum of two doubles rounded to odd, then rounded once to the
// result's precision, is the correctly rounded result. Elsewhere the exact sum is formed in
// 128-bit integers and rounded once. Compiled without contraction (TOVI_DSP_FLAGS).
//
// No <cmath> here: the tests compile this file on Linux with fma and fmaf renamed, and compare it
// with the C library's.

#include <cstdint>
#include <cstring>

namespace
{
using Bits128 = unsigned __int128;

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

constexpr std::uint64_t signBit = std::uint64_t { 1 } << 63;
constexpr std::uint64_t infinityBits = 0x7ffULL << 52;
constexpr int mantissaBits = 52;
constexpr int exponentBias = 1023;

bool isFinite (double x) { return (bitsOf (x) & ~signBit) < infinityBits; }

double magnitude (double x) { return fromBits (bitsOf (x) & ~signBit); }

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

// Where Dekker's product and the sums above stay exact: no overflow in the split, no error
// term lost below the normal range.
bool withinExactRange (double x)
{
    const double size = magnitude (x);
    return size > 0x1p-450 && size < 0x1p450;
}

double fusedInDoubles (double a, double b, double c)
{
    double product, productError, sum, sumError;
    twoProduct (a, b, product, productError);
    twoSum (c, product, sum, sumError);
    return sum + addRoundedToOdd (sumError, productError);
}

// A finite nonzero double as significand * 2^exponent, with a whole-number significand.
struct Unpacked
{
    bool negative;
    std::uint64_t significand;
    int exponent;
};

Unpacked unpack (double x)
{
    const auto bits = bitsOf (x);
    const auto biased = (int) ((bits >> mantissaBits) & 0x7ff);
    const auto fraction = bits & ((std::uint64_t { 1 } << mantissaBits) - 1);

    if (biased == 0) // subnormal
        return { (bits & signBit) != 0, fraction, 1 - exponentBias - mantissaBits };

    return { (bits & signBit) != 0, fraction | (std::uint64_t { 1 } << mantissaBits), biased - exponentBias - mantissaBits };
}

int highestBit (Bits128 x)
{
    const auto high = (std::uint64_t) (x >> 64);
    return high != 0 ? 127 - __builtin_clzll (high) : 63 - __builtin_clzll ((std::uint64_t) x);
}

// x shifted right, with every bit shifted out kept as a 1 in the lowest bit (sticky): enough to
// round correctly when the lowest bit lies well below the bits that are kept.
Bits128 shiftRightSticky (Bits128 x, int shift)
{
    if (shift <= 0)
        return x;
    if (shift >= 128)
        return x != 0 ? 1 : 0;

    const Bits128 lost = x & ((Bits128 { 1 } << shift) - 1);
    return (x >> shift) | (lost != 0 ? 1 : 0);
}

// significand * 2^exponent (significand < 2^127), rounded once to the nearest double, ties to
// even, through the subnormal range to zero and beyond the largest double to infinity.
double roundToDouble (bool negative, Bits128 significand, int exponent)
{
    const std::uint64_t sign = negative ? signBit : 0;
    const int top = highestBit (significand);

    // The weight of the result's last bit: 53 bits of precision, or the subnormals' 2^-1074.
    const int valueExponent = exponent + top;
    const int lastBitExponent = valueExponent >= 1 - exponentBias ? valueExponent - mantissaBits
                                                                  : 1 - exponentBias - mantissaBits;
    const int shift = lastBitExponent - exponent;

    if (valueExponent > exponentBias)
        return fromBits (sign | infinityBits);

    std::uint64_t kept;

    if (shift <= 0)
    {
        kept = (std::uint64_t) (significand << -shift);
    }
    else if (shift > 127) // below half the smallest subnormal
    {
        kept = 0;
    }
    else
    {
        kept = (std::uint64_t) (significand >> shift);
        const Bits128 rest = significand & ((Bits128 { 1 } << shift) - 1);
        const Bits128 half = Bits128 { 1 } << (shift - 1);

        if (rest > half || (rest == half && (kept & 1) != 0))
            ++kept;
    }

    // Adding the significand (its leading bit included) to the exponent field one below the
    // result's lets a rounding carry step into the next binade, a subnormal into the normals and
    // the largest binade into infinity, by itself.
    const int biasedBelow = lastBitExponent + mantissaBits + exponentBias - 1;
    const std::uint64_t bits = ((std::uint64_t) biasedBelow << mantissaBits) + kept;
    return fromBits (sign | (bits >= infinityBits ? infinityBits : bits));
}

// a * b + c for finite nonzero a, b and c: the product exactly in 106 bits, the sum exactly
// but for a sticky bit far below the result's last, then one rounding.
double fusedInIntegers (double a, double b, double c)
{
    const auto x = unpack (a), y = unpack (b), z = unpack (c);

    struct Term
    {
        bool negative;
        Bits128 significand;
        int exponent;
    };

    Term product { x.negative != y.negative, (Bits128) x.significand * y.significand, x.exponent + y.exponent };
    Term addend { z.negative, z.significand, z.exponent };

    // Both with their leading bit at bit 124 (room for a carry); the smaller one then shifted to
    // the larger one's exponent. A term of up to 106 bits keeps 18 zero bits below it, so a
    // sticky bit of the smaller term never reaches a bit that is rounded.
    const auto alignLeadingBit = [] (Term& term)
    {
        const int up = 124 - highestBit (term.significand);
        term.significand <<= up;
        term.exponent -= up;
    };
    alignLeadingBit (product);
    alignLeadingBit (addend);

    Term& larger = product.exponent >= addend.exponent ? product : addend;
    Term& smaller = product.exponent >= addend.exponent ? addend : product;
    smaller.significand = shiftRightSticky (smaller.significand, larger.exponent - smaller.exponent);

    if (larger.negative == smaller.negative)
        return roundToDouble (larger.negative, larger.significand + smaller.significand, larger.exponent);

    if (larger.significand == smaller.significand)
        return 0.0; // exact cancellation is +0 when rounding to nearest

    const bool largerWins = larger.significand > smaller.significand;
    const Bits128 difference = largerWins ? larger.significand - smaller.significand : smaller.significand - larger.significand;
    return roundToDouble (largerWins ? larger.negative : smaller.negative, difference, larger.exponent);
}
} // namespace

extern "C" double fma (double a, double b, double c)
{
    // An infinite or NaN factor: the product is exactly infinite or NaN, and so is the sum.
    if (! isFinite (a) || ! isFinite (b))
        return a * b + c;

    // A finite product, even one too large for a double, leaves an infinite or NaN addend alone.
    if (! isFinite (c))
        return c + c;

    // A zero factor: the exact product is a signed zero, and the sum's own rules give the sign.
    if (a == 0.0 || b == 0.0)
        return a * b + c;

    // A zero addend: the product rounded once; its sign is the result's even when it rounds to zero.
    if (c == 0.0)
        return a * b;

    if (withinExactRange (a) && withinExactRange (b) && withinExactRange (c) && withinExactRange (a * b))
        return fusedInDoubles (a, b, c);

    return fusedInIntegers (a, b, c);
}

extern "C" float fmaf (float a, float b, float c)
{
    // The product of two floats is exact in a double; the double sum rounded to odd has enough
    // bits to round once more, to float, correctly (subnormal floats included).
    const double product = (double) a * (double) b;
    const double sum = product + (double) c;

    if (! isFinite (sum))
        return (float) sum;

    return (float) addRoundedToOdd (product, (double) c);
}
