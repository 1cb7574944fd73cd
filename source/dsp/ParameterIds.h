#pragma once

// The host stores automation and saved projects under these IDs: they never change.
namespace ParameterIds
{
inline constexpr const char* leftLength = "leftLength";
inline constexpr const char* rightLength = "rightLength";
inline constexpr const char* leftPitch = "leftPitch";
inline constexpr const char* rightPitch = "rightPitch";
inline constexpr const char* leftFine = "leftFine";
inline constexpr const char* rightFine = "rightFine";
inline constexpr const char* leftFeedback = "leftFeedback";
inline constexpr const char* rightFeedback = "rightFeedback";
inline constexpr const char* mix = "mix";
} // namespace ParameterIds
