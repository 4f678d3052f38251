// The product's name and version as the console and the interface show them.
#pragma once

namespace quill {

inline constexpr const char* kProductName = "Quillhaven";
inline constexpr const char* kVersion = "3.1.0";
inline constexpr const char* kBannerVersion = "v3.1";

}  // namespace quill
