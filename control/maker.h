#pragma once
// Who makes the component: shown in the About dialog and in the text of error 5001.

namespace quv {

inline constexpr char kMakerName[] = "QUV Software";
inline constexpr char kMakerWebAddress[] = "https://www.quvsoftware.example/";
inline constexpr char kSupportAddress[] = "support@quvsoftware.example";

}  // namespace quv
