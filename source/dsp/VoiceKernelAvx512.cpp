// The voice 16 samples at a time with AVX-512 (F and DQ).

#include "VectorTarget.h"
#include "VoiceStep.h"

#if TOVI_HAS_VECTOR_UNITS

#include <algorithm>
#include <cfloat>
#include <immintrin.h>

TOVI_BEGIN_VECTOR_TARGET ("avx512f,avx512dq,avx2,fma")

#include "VoiceLanes.h"

namespace
{
struct Avx512Lanes
{
    using Floats = __m512;
    using Mask = __mmask16;

    // A chunk's reads must fit the 32 samples of two registers: 16 lanes up to ratio 29/15.
    static int widthFor (double ratio) { return ratio <= 29.0 / 15.0 ? 16 : std::max (2, (int) (29.0 / ratio) + 1); }
    static float lane (Floats values, int index) { return _mm512_cvtss_f32 (_mm512_permutexvar_ps (_mm512_set1_epi32 (index), values)); }

    static Mask prefix (int count) { return (Mask) ((1u << count) - 1u); }
    static Floats zero() { return _mm512_setzero_ps(); }
    static void store (float* destination, Floats values, Mask lanes) { _mm512_mask_storeu_ps (destination, lanes, values); }

    static __m512 join (__m256 low, __m256 high) { return _mm512_insertf32x8 (_mm512_castps256_ps512 (low), high, 1); }
    static __m512i join (__m256i low, __m256i high) { return _mm512_inserti32x8 (_mm512_castsi256_si512 (low), high, 1); }

    static __m512i wrap (__m512i slot, __m512i size) { return _mm512_add_epi32 (slot, _mm512_and_si512 (size, _mm512_srai_epi32 (slot, 31))); }

    // sum + window × interpolated sample, per lane, for grain k.
    static Floats addGrain (Floats sum, const VoiceRun& v, int k, double ratio, const ReadSpan& span, Mask lanes)
    {
        const double firstAge = v.countAsDouble - v.startsAsDouble[k];

        if (ratio == 1.0 && span.lowestSlot + reversedReach <= v.size)
            return addReversedGrain (sum, v.recording + span.lowestSlot, v.windows + (int64_t) firstAge, (int) (span.highest - span.lowest) + 1, lanes);

        __m512 a, b, frac;
        readPositions (v, k, firstAge, ratio, span, lanes, a, b, frac);
        const __m512 window = _mm512_maskz_loadu_ps (lanes, v.windows + (int64_t) firstAge);

        const __m512 sample = _mm512_fmadd_ps (frac, _mm512_sub_ps (b, a), a);
        return _mm512_fmadd_ps (window, sample, sum);
    }

    // How far past its lowest slot a reversed grain's loads reach.
    static constexpr int64_t reversedReach = 17;

    // Whole positions, one sample further back per lane from the chunk's last lane down at
    // `lowest`: reversed loads and no fraction, though the interpolation still runs, so every
    // rounding is the same.
    static TOVI_ALWAYS_INLINE Floats addReversedGrain (Floats sum, const float* lowest, const float* windows, int chunk, Mask lanes)
    {
        const __m512i reversed = _mm512_sub_epi32 (_mm512_set1_epi32 (chunk - 1), _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m512 a = _mm512_permutexvar_ps (reversed, _mm512_loadu_ps (lowest));
        const __m512 b = _mm512_permutexvar_ps (reversed, _mm512_loadu_ps (lowest + 1));
        const __m512 sample = _mm512_fmadd_ps (_mm512_setzero_ps(), _mm512_sub_ps (b, a), a);
        return _mm512_fmadd_ps (_mm512_maskz_loadu_ps (lanes, windows), sample, sum);
    }

    // The two recorded samples around each lane's read position, and the fraction between them.
    static TOVI_ALWAYS_INLINE void readPositions (const VoiceRun& v, int k, double firstAge, double ratio, const ReadSpan& span, Mask lanes, __m512& a, __m512& b, __m512& frac)
    {
        const __m512d ratios = _mm512_set1_pd (ratio);
        const __m512d beforeStart = _mm512_set1_pd (v.startsAsDouble[k] - 1.0);
        const __m512d ageLow = _mm512_add_pd (_mm512_set1_pd (firstAge), _mm512_setr_pd (0, 1, 2, 3, 4, 5, 6, 7));
        const __m512d ageHigh = _mm512_add_pd (_mm512_set1_pd (firstAge), _mm512_setr_pd (8, 9, 10, 11, 12, 13, 14, 15));

        const __m512d positionLow = _mm512_fnmadd_pd (ageLow, ratios, beforeStart);
        const __m512d positionHigh = _mm512_fnmadd_pd (ageHigh, ratios, beforeStart);
        const __m512d indexLow = _mm512_roundscale_pd (positionLow, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d indexHigh = _mm512_roundscale_pd (positionHigh, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        frac = join (_mm512_cvtpd_ps (_mm512_sub_pd (positionLow, indexLow)), _mm512_cvtpd_ps (_mm512_sub_pd (positionHigh, indexHigh)));

        if (span.highest + 1.0 - span.lowest <= 31.0 && span.lowestSlot + 32 <= v.size)
        {
            // Every sample the lanes read lies in the 32 from the lowest one: two loads and two
            // permutes instead of gathers.
            const __m512d lowest = _mm512_set1_pd (span.lowest);
            const __m512i offset = join (_mm512_cvttpd_epi32 (_mm512_sub_pd (indexLow, lowest)),
                                         _mm512_cvttpd_epi32 (_mm512_sub_pd (indexHigh, lowest)));
            const __m512 first16 = _mm512_loadu_ps (v.recording + span.lowestSlot);
            const __m512 next16 = _mm512_loadu_ps (v.recording + span.lowestSlot + 16);
            a = _mm512_permutex2var_ps (first16, offset, next16);
            b = _mm512_permutex2var_ps (first16, _mm512_add_epi32 (offset, _mm512_set1_epi32 (1)), next16);
        }
        else
        {
            // Across the end of the buffer: gathers, from slots found as index + (write position
            // - sample number), which lie in (-size, size).
            const __m512d toSlot = _mm512_set1_pd ((double) (v.countIndex - v.count));
            const __m512i slot = join (_mm512_cvttpd_epi32 (_mm512_add_pd (indexLow, toSlot)),
                                       _mm512_cvttpd_epi32 (_mm512_add_pd (indexHigh, toSlot)));
            const __m512i size = _mm512_set1_epi32 ((int) v.size);
            a = _mm512_mask_i32gather_ps (_mm512_setzero_ps(), lanes, wrap (slot, size), v.recording, 4);
            b = _mm512_mask_i32gather_ps (_mm512_setzero_ps(), lanes, wrap (_mm512_add_epi32 (slot, _mm512_set1_epi32 (1)), size), v.recording, 4);
        }
    }

    // Records samples 1 … count after the chunk's first: input plus feedback times the output before.
    static void recordFollowing (VoiceRun& v, const float* input, const float* output, Floats outputs, int count, float feedback)
    {
        const Mask lanes = prefix (count);
        const __m512 recorded = _mm512_fmadd_ps (outputs, _mm512_set1_ps (feedback), _mm512_maskz_loadu_ps (lanes, input + 1));
        const Mask finite = _mm512_cmp_ps_mask (_mm512_abs_ps (recorded), _mm512_set1_ps (FLT_MAX), _CMP_LE_OQ);

        if ((finite & lanes) == lanes && v.countIndex + count < v.size)
            _mm512_mask_storeu_ps (v.recording + v.countIndex + 1, lanes, recorded);
        else
            recordFollowingSampleBySample (v, input, output, count, feedback);
    }
};
} // namespace

void runVoiceAvx512 (VoiceRun& run, const float* input, float* output, int numSamples, float feedback, double ratio)
{
    VoiceInLanes<Avx512Lanes>::run (run, input, output, numSamples, feedback, ratio);
}

TOVI_END_VECTOR_TARGET

#endif
