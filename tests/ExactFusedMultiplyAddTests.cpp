// The fma and fmaf the Windows and browser builds bring (source/dsp/ExactFusedMultiplyAdd.cpp),
// compiled here under other names and compared bit for bit with glibc's, which are exact.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// C linkage lets the test call the replacements under their own names, while std::fma and std::fma
// for float still resolve to the C library, so both can run in one program.
extern "C" double toviExactFma (double a, double b, double c);
extern "C" float toviExactFmaf (float a, float b, float c);

namespace
{
template <typename Float>
auto bitsOf (Float x)
{
    // The integer width follows the size of Float, so double maps to std::uint64_t and float to
    // std::uint32_t. memcpy copies the representation unchanged, which keeps +0.0 and -0.0 apart
    // even though == calls them equal.
    std::conditional_t<sizeof (Float) == 8, std::uint64_t, std::uint32_t> bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// Every NaN is the same answer; otherwise the bits, signed zeros included.
template <typename Float>
bool sameResult (Float a, Float b)
{
    // isnan is tested first because two NaNs may differ in payload or sign bits. For every other
    // value the bit comparison applies, so a result of -0.0 where +0.0 is expected counts as a
    // difference.
    return (std::isnan (a) && std::isnan (b)) || bitsOf (a) == bitsOf (b);
}

// Runs the replacement and the C library on many triples; reports how many differ and the first few.
template <typename Float>
class Comparison
{
public:
    void check (Float a, Float b, Float c)
    {
        ++checked;
        const Float expected = std::fma (a, b, c);
        // Both branches are compiled for each Float, but only the one matching its size runs. For
        // float the casts change nothing, so the replacement sees exactly the inputs the library
        // saw.
        const Float actual = sizeof (Float) == 8 ? (Float) toviExactFma (a, b, c) : (Float) toviExactFmaf ((float) a, (float) b, (float) c);

        if (sameResult (expected, actual))
            return;

        // Every difference is counted, but only the first five are kept as text, which keeps a
        // failure message short over millions of cases.
        if (++differing <= 5)
        {
            char line[256];
            // %a prints exact hexadecimal values. Floats widen to double exactly, so the printed
            // numbers are the real inputs and results.
            std::snprintf (line, sizeof line, "\n  fma (%a, %a, %a) = %a, expected %a",
                           (double) a, (double) b, (double) c, (double) actual, (double) expected);
            examples += line;
        }
    }

    void expectNoDifference() const
    {
        EXPECT_EQ (differing, 0) << "of " << checked << " cases:" << examples;
    }

private:
    long checked = 0, differing = 0;
    std::string examples;
};

std::vector<double> specialDoubles()
{
    // 0x1p512 squared is 2^1024, just past DBL_MAX. 0x1p-537 squared is 2^-1074, exactly
    // DBL_TRUE_MIN. The neighbours of DBL_MIN straddle the subnormal edge.
    std::vector<double> values { 0.0, DBL_TRUE_MIN, 3 * DBL_TRUE_MIN, DBL_MIN - DBL_TRUE_MIN, DBL_MIN, DBL_MIN + DBL_TRUE_MIN,
                                 0x1p-1000, 0x1p-537, 0x1p-511, 0x1p-450, 0x1.8p-300, 0x1p-53, 0x1p-52,
                                 1.0 - 0x1p-53, 1.0, 1.0 + 0x1p-52, 1.5, 3.0, 0x1.fffffffffffffp0, 0x1.5555555555555p-2,
                                 0x1p52, 0x1p53 + 2, 0x1p450, 0x1p511, 0x1p512, 0x1p537, 0x1p600, 0x1p1000,
                                 0x1.fffffffffffffp1022, DBL_MAX, INFINITY, NAN };
    const auto count = values.size();
    // The size is captured first because push_back grows the vector, so a loop bound of
    // values.size() would never be reached. Negating 0.0 adds -0.0, giving 32 values and their
    // negatives, 64 in all.
    for (std::size_t i = 0; i < count; ++i)
        values.push_back (-values[i]);
    return values;
}

std::vector<float> specialFloats()
{
    std::vector<float> values { 0.0f, FLT_TRUE_MIN, 3 * FLT_TRUE_MIN, FLT_MIN - FLT_TRUE_MIN, FLT_MIN, 0x1p-100f, 0x1p-63f,
                                0x1p-24f, 1.0f - 0x1p-24f, 1.0f, 1.0f + 0x1p-23f, 1.5f, 3.0f, 0x1.555556p-2f,
                                0x1p24f, 0x1p63f, 0x1p64f, 0x1p100f, FLT_MAX, INFINITY, NAN };
    const auto count = values.size();
    for (std::size_t i = 0; i < count; ++i)
        values.push_back (-values[i]);
    return values;
}

// A double with the given exponent and random sign and significand bits.
double randomDouble (std::mt19937_64& random, int exponent)
{
    // The shift keeps 52 random bits. Scaling them by 2^-52 gives a fraction in [0, 1), so the
    // significand lies in [1, 2) and is exact.
    const double significand = 1.0 + (double) (random() >> 12) * 0x1p-52;
    // Below -1022, ldexp gives a subnormal and rounds away low significand bits. Exponent -1074
    // still yields one or two times DBL_TRUE_MIN, never zero.
    return ((random() & 1) ? -1.0 : 1.0) * std::ldexp (significand, exponent);
}
} // namespace

// Where IEEE 754 leaves no choice: each result stated, and the C library agreeing.
TEST (ExactFusedMultiplyAdd, GivesTheIeeeResultInTheHardCases)
{
    struct Case
    {
        const char* what;
        double a, b, c, expected;
    };

    // Worked expectations: 2^512 times 2^512 less DBL_MAX is 2^1024 - (2^1024 - 2^971) = 2^971.
    // The product exceeds the double range, but the exact sum does not.
    const Case cases[] {
        { "a zero product and a negative zero addend keep the sign", 1.0, -0.0, -0.0, -0.0 },
        { "opposite zeros sum to +0", -1.0, 0.0, 0.0, 0.0 },
        { "a product beyond the doubles leaves an infinite addend alone", 0x1p500, 0x1p600, -INFINITY, -INFINITY },
        { "an intermediate product beyond the doubles, a result inside", 0x1p512, 0x1p512, -DBL_MAX, 0x1p971 },
        { "an intermediate product of 2^1024 less 2^1023", 0x1p512, 0x1p512, -0x1p1023, 0x1p1023 },
        { "wide exponents round the last bit once",
          0x1.509256dbd83bcp+560, 0x1.ed2cd62fe8842p-308, -0x1.2ab2bc51a8ef4p+248, 0x1.3adccc2041e8bp+253 },
        { "exact cancellation is +0", 0x1.8p-600, 0x1.8p-400, -0x1.2p-999, 0.0 },
        { "a product rounding to zero keeps its sign", -DBL_TRUE_MIN, 0x1p-10, 0.0, -0.0 },
        { "a subnormal result rounded once, not twice (a tie after rounding to 53 bits)",
          0x1.c67c8d73253cfp-511, 0x1.d34d0ac2da99dp-512, -0x1.9dcefe4d32489p-1022, 0x0.0100000000001p-1022 },
        { "an addend far below the product's last bit breaks a tie", 1.0 + 0x1p-52, 1.5, -0x1p-600, 0x1.8000000000001p0 },
        { "an addend just below the product's last bit breaks a tie", 0x1.0000000000001p-500, 1.5, -0x1p-626, 0x1.8000000000001p-500 },
        { "a sum overflowing to infinity", DBL_MAX, 1.0 + 0x1p-52, DBL_MAX, INFINITY },
        { "NaN from an infinite product against the opposite infinity", INFINITY, 0x1p-1074, -INFINITY, NAN },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The library is checked against the stated answer first, so a wrong expectation shows up
        // as a library failure rather than being blamed on the replacement.
        const double library = std::fma (c.a, c.b, c.c);
        EXPECT_TRUE (sameResult (library, c.expected)) << "the C library's fma gives " << std::hexfloat << library;
        const double actual = toviExactFma (c.a, c.b, c.c);
        EXPECT_TRUE (sameResult (actual, c.expected)) << std::hexfloat << actual << ", expected " << c.expected;
    }
}

template <typename Real>
void checkEveryTriple (const std::vector<Real>& values)
{
    // All value sets are cubed into one comparison, which reports once at the end.
    Comparison<Real> comparison;
    for (auto a : values)
        for (auto b : values)
            for (auto c : values)
                comparison.check (a, b, c);
    comparison.expectNoDifference();
}

// Every combination of signed zeros, subnormals, the normal range's edges, powers of two where
// products leave the range, the largest values, infinities and NaN.
TEST (ExactFusedMultiplyAdd, MatchesTheCLibraryOnEverySpecialTriple)
{
    // 64 doubles give 262,144 triples, and the 42 floats give 74,088.
    checkEveryTriple (specialDoubles());
    checkEveryTriple (specialFloats());
}

// Random triples: any bit pattern; exponents spread over the whole range; addends that cancel
// the product to a few bits; results at the subnormal edge; products near overflow.
TEST (ExactFusedMultiplyAdd, MatchesTheCLibraryOnMillionsOfRandomTriples)
{
    constexpr int perKind = 1000000;
    // A fixed seed makes every run draw the same triples, so a reported failure can be reproduced.
    std::mt19937_64 random (20261213);
    // The bounds are inclusive at both ends. A fresh distribution per call draws from the one
    // shared engine, so the order of calls fixes the sequence.
    const auto between = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    Comparison<double> anyBits, wideExponents, cancelling, nearSubnormal, nearOverflow;

    for (int i = 0; i < perKind; ++i)
    {
        double abc[3];
        for (auto& x : abc)
        {
            // Raw bit patterns produce NaNs, infinities and subnormals in proportion to their
            // share of all encodings.
            const auto bits = random();
            std::memcpy (&x, &bits, sizeof x);
        }
        anyBits.check (abc[0], abc[1], abc[2]);

        wideExponents.check (randomDouble (random, between (-1074, 1023)), randomDouble (random, between (-1074, 1023)),
                             randomDouble (random, between (-1074, 1023)));

        {
            const double a = randomDouble (random, between (-1000, 1000));
            // b's exponent is r/2 - ilogb(a)/2, so the product's exponent is about ilogb(a)/2 +
            // r/2, within [-1000, 1000]. For example, a at 2^800 and r = -600 give b near 2^-700
            // and a product near 2^100.
            const double b = randomDouble (random, between (-1000, 1000) / 2 - std::ilogb (a) / 2);
            const double product = a * b;
            // A step of -3 to 3 moves the rounded product by up to three units in its last place.
            // With step 0, fma (a, b, -c) is exactly the product's rounding error.
            const auto step = (std::int64_t) between (-3, 3);
            std::uint64_t bits;
            std::memcpy (&bits, &product, sizeof bits);
            bits += (std::uint64_t) step;
            double c;
            std::memcpy (&c, &bits, sizeof c);
            cancelling.check (a, b, -c);
        }

        {
            // b's exponent, -710 to -420, keeps both factors normal while the product spans
            // 2^-1130 to 2^-960, including values below DBL_TRUE_MIN. Addends down to 2^-1090
            // include subnormals.
            const int productExponent = between (-1130, -960);
            const int aExponent = between (-540, -420);
            nearSubnormal.check (randomDouble (random, aExponent), randomDouble (random, productExponent - aExponent),
                                 randomDouble (random, between (-1090, -1000)));
        }

        {
            // Products land between 2^1015 and 2^1030, straddling overflow at 2^1024. Addends up
            // to 2^1023 in either sign can pull a result back into range or push it over.
            const int aExponent = between (400, 620);
            nearOverflow.check (randomDouble (random, aExponent), randomDouble (random, between (1015, 1030) - aExponent),
                                randomDouble (random, between (960, 1023)));
        }
    }

    // Each kind reports on its own, so a failure message names the kind of triple that differs.
    for (auto* kind : { &anyBits, &wideExponents, &cancelling, &nearSubnormal, &nearOverflow })
        kind->expectNoDifference();

    Comparison<float> floatBits, floatCancelling;
    for (int i = 0; i < 2 * perKind; ++i)
    {
        float abc[3];
        for (auto& x : abc)
        {
            // Only the low 32 bits of each 64-bit draw become the float.
            const auto bits = (std::uint32_t) random();
            std::memcpy (&x, &bits, sizeof x);
        }
        floatBits.check (abc[0], abc[1], abc[2]);

        // The conversion rounds the random significand to 24 bits.
        const float a = (float) randomDouble (random, between (-100, 100));
        const float b = (float) randomDouble (random, between (-100, 100));
        // Subtracting the rounded float product leaves, in range, just what a*b lost to rounding,
        // which tests cancellation down to the last bits.
        floatCancelling.check (a, b, -(a * b));
    }
    floatBits.expectNoDifference();
    floatCancelling.expectNoDifference();
}
