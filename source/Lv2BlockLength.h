#pragma once

// The block length the LV2 entry points prepare the framework's wrapper for, read from the
// host's options in whatever number type the host states it. Plain LV2, no framework: tested
// on its own.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Lv2BlockLength
{
// The plug-in's own length, for a host that states no usable maximum.
inline constexpr uint32_t defaultBlockLength = 4096;

// The wrapper takes the maximum as an int and allocates for it when it starts: a larger stated
// maximum (or a nonsensical one) is met in pieces of this length instead.
inline constexpr uint32_t longestPreparedBlock = 65536;

inline bool isEnd (const LV2_Options_Option& option) { return option.key == 0 || option.value == nullptr; }

// A number option in any of the types hosts state lengths in, at the size it really has.
inline std::optional<double> readNumber (const LV2_Options_Option& option, const LV2_URID_Map& map)
{
    const auto uri = [&] (const char* name) { return map.map (map.handle, name); };

    const auto read = [&] (auto value) -> std::optional<double>
    {
        std::memcpy (&value, option.value, sizeof (value));
        return (double) value;
    };

    if (option.type == uri (LV2_ATOM__Int) || option.type == uri (LV2_ATOM__Long))
    {
        if (option.size == sizeof (int32_t))
            return read (int32_t {});

        if (option.size == sizeof (int64_t))
            return read (int64_t {});
    }
    else if (option.type == uri (LV2_ATOM__Float) && option.size == sizeof (float))
    {
        return read (float {});
    }
    else if (option.type == uri (LV2_ATOM__Double) && option.size == sizeof (double))
    {
        return read (double {});
    }

    return {};
}

inline uint32_t blockLengthToPrepare (const LV2_Options_Option* options, const LV2_URID_Map& map)
{
    const auto maxBlockLength = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);

    for (auto* option = options; option != nullptr && ! isEnd (*option); ++option)
    {
        if (option->key != maxBlockLength)
            continue;

        if (const auto length = readNumber (*option, map); length && std::isfinite (*length) && *length >= 1.0)
            return (uint32_t) std::min (std::floor (*length), (double) longestPreparedBlock);
    }

    return defaultBlockLength;
}

} // namespace Lv2BlockLength
