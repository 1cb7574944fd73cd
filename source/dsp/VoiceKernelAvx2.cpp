// The voice 8 samples at a time with AVX2 and FMA.

#include "VectorTarget.h"
#include "VoiceStep.h"

#if TOVI_HAS_VECTOR_UNITS

#include <algorithm>
#include <cfloat>
#include <immintrin.h>

TOVI_BEGIN_VECTOR_TARGET ("avx2,fma")

#include "VoiceLanes.h"

namespace
{
struct Avx2Lanes
{
    using Floats = __m256;
    using Mask = __m256i;

    // A chunk's reads must fit the 16 samples of two registers: 8 lanes up to ratio 13/7.
    static int widthFor (double ratio) { return ratio <= 13.0 / 7.0 ? 8 : std::max (2, (int) (13.0 / ratio) + 1); }
    static float lane (Floats values, int index) { return _mm256_cvtss_f32 (_mm256_permutevar8x32_ps (values, _mm256_set1_epi32 (index))); }

    static Mask prefix (int count)
    {
        alignas (32) static const int32_t ones[16] = { -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0 };
        return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (ones + 8 - count));
    }

    static Floats zero() { return _mm256_setzero_ps(); }
    static void store (float* destination, Floats values, Mask lanes) { _mm256_maskstore_ps (destination, lanes, values); }

    static __m256i wrap (__m256i slot, __m256i size) { return _mm256_add_epi32 (slot, _mm256_and_si256 (size, _mm256_srai_epi32 (slot, 31))); }

    // sum + window × interpolated sample, per lane, for grain k.
    static Floats addGrain (Floats sum, const VoiceRun& v, int k, double ratio, const ReadSpan& span, Mask lanes)
    {
        const double firstAge = v.countAsDouble - v.startsAsDouble[k];

        if (ratio == 1.0 && span.lowestSlot + reversedReach <= v.size)
            return addReversedGrain (sum, v.recording + span.lowestSlot, v.windows + (int64_t) firstAge, (int) (span.highest - span.lowest) + 1, lanes);

        __m256 a, b, frac;
        readPositions (v, k, firstAge, ratio, span, lanes, a, b, frac);
        const __m256 window = _mm256_maskload_ps (v.windows + (int64_t) firstAge, lanes);

        const __m256 sample = _mm256_fmadd_ps (frac, _mm256_sub_ps (b, a), a);
        return _mm256_fmadd_ps (window, sample, sum);
    }

    // How far past its lowest slot a reversed grain's loads reach.
    static constexpr int64_t reversedReach = 9;

    // Whole positions, one sample further back per lane from the chunk's last lane down at
    // `lowest`: reversed loads and no fraction, though the interpolation still runs, so every
    // rounding is the same.
    static TOVI_ALWAYS_INLINE Floats addReversedGrain (Floats sum, const float* lowest, const float* windows, int chunk, Mask lanes)
    {
        const __m256i reversed = _mm256_sub_epi32 (_mm256_set1_epi32 (chunk - 1), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 a = _mm256_permutevar8x32_ps (_mm256_loadu_ps (lowest), reversed);
        const __m256 b = _mm256_permutevar8x32_ps (_mm256_loadu_ps (lowest + 1), reversed);
        const __m256 sample = _mm256_fmadd_ps (_mm256_setzero_ps(), _mm256_sub_ps (b, a), a);
        return _mm256_fmadd_ps (_mm256_maskload_ps (windows, lanes), sample, sum);
    }

    // The two recorded samples around each lane's read position, and the fraction between them.
    static TOVI_ALWAYS_INLINE void readPositions (const VoiceRun& v, int k, double firstAge, double ratio, const ReadSpan& span, Mask lanes, __m256& a, __m256& b, __m256& frac)
    {
        const __m256d ratios = _mm256_set1_pd (ratio);
        const __m256d beforeStart = _mm256_set1_pd (v.startsAsDouble[k] - 1.0);
        const __m256d ageLow = _mm256_add_pd (_mm256_set1_pd (firstAge), _mm256_setr_pd (0, 1, 2, 3));
        const __m256d ageHigh = _mm256_add_pd (_mm256_set1_pd (firstAge), _mm256_setr_pd (4, 5, 6, 7));

        const __m256d positionLow = _mm256_fnmadd_pd (ageLow, ratios, beforeStart);
        const __m256d positionHigh = _mm256_fnmadd_pd (ageHigh, ratios, beforeStart);
        const __m256d indexLow = _mm256_floor_pd (positionLow);
        const __m256d indexHigh = _mm256_floor_pd (positionHigh);
        frac = _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (positionHigh, indexHigh)),
                                             _mm256_cvtpd_ps (_mm256_sub_pd (positionLow, indexLow)));


        if (span.highest + 1.0 - span.lowest <= 15.0 && span.lowestSlot + 16 <= v.size)
        {
            // Every sample the lanes read lies in the 16 from the lowest one: two loads and
            // permutes instead of gathers.
            const __m256d lowest = _mm256_set1_pd (span.lowest);
            const __m256i offset = _mm256_set_m128i (_mm256_cvttpd_epi32 (_mm256_sub_pd (indexHigh, lowest)),
                                                     _mm256_cvttpd_epi32 (_mm256_sub_pd (indexLow, lowest)));
            const __m256 first8 = _mm256_loadu_ps (v.recording + span.lowestSlot);
            const __m256 next8 = _mm256_loadu_ps (v.recording + span.lowestSlot + 8);
            const auto pick = [first8, next8] (__m256i at)
            {
                const __m256 inNext = _mm256_castsi256_ps (_mm256_cmpgt_epi32 (at, _mm256_set1_epi32 (7)));
                return _mm256_blendv_ps (_mm256_permutevar8x32_ps (first8, at), _mm256_permutevar8x32_ps (next8, at), inNext);
            };
            a = pick (offset);
            b = pick (_mm256_add_epi32 (offset, _mm256_set1_epi32 (1)));
        }
        else
        {
            // Across the end of the buffer: gathers, from slots found as index + (write position
            // - sample number), which lie in (-size, size).
            const __m256d toSlot = _mm256_set1_pd ((double) (v.countIndex - v.count));
            const __m256i slot = _mm256_set_m128i (_mm256_cvttpd_epi32 (_mm256_add_pd (indexHigh, toSlot)),
                                                   _mm256_cvttpd_epi32 (_mm256_add_pd (indexLow, toSlot)));
            const __m256i size = _mm256_set1_epi32 ((int) v.size);
            const __m256 mask = _mm256_castsi256_ps (lanes);
            a = _mm256_mask_i32gather_ps (_mm256_setzero_ps(), v.recording, wrap (slot, size), mask, 4);
            b = _mm256_mask_i32gather_ps (_mm256_setzero_ps(), v.recording, wrap (_mm256_add_epi32 (slot, _mm256_set1_epi32 (1)), size), mask, 4);
        }

    }

    // Records samples 1 … count after the chunk's first: input plus feedback times the output before.
    static void recordFollowing (VoiceRun& v, const float* input, const float* output, Floats outputs, int count, float feedback)
    {
        const Mask lanes = prefix (count);
        const __m256 recorded = _mm256_fmadd_ps (outputs, _mm256_set1_ps (feedback), _mm256_maskload_ps (input + 1, lanes));
        const __m256 magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), recorded);
        const __m256 finite = _mm256_cmp_ps (magnitude, _mm256_set1_ps (FLT_MAX), _CMP_LE_OQ);
        const int wanted = _mm256_movemask_ps (_mm256_castsi256_ps (lanes));

        if ((_mm256_movemask_ps (finite) & wanted) == wanted && v.countIndex + count < v.size)
            _mm256_maskstore_ps (v.recording + v.countIndex + 1, lanes, recorded);
        else
            recordFollowingSampleBySample (v, input, output, count, feedback);
    }
};
} // namespace

void runVoiceAvx2 (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    VoiceInLanes<Avx2Lanes>::run (run, input, output, numSamples, feedback, ratio);
}

TOVI_END_VECTOR_TARGET

#endif
