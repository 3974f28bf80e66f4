// The effect's identity. The version is written in four places that must
// agree: the host version word, the global-setup banner, the about text and
// the application name inside crash-dump file names.
#pragma once

namespace kelix {

inline constexpr const char* kEffectName = "Kelix";
inline constexpr const char* kEffectCategory = "Orrendale";
inline constexpr const char* kMatchName = "ORRENDALE Kelix";
inline constexpr const char* kMakerName = "Orrendale";
inline constexpr const char* kMakerWebAddress = "https://orrendale.example/kelix";
inline constexpr const char* kMakerNotice = "Copyright 2026 Orrendale. All rights reserved.";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionBuild = 40;
// PF_VERSION(1, 0, 0, PF_Stage_DEVELOP, 40)
inline constexpr unsigned kHostVersionWord = (1u << 19) | (0u << 15) | (0u << 11) | (0u << 9) | 40u;
static_assert(kHostVersionWord == 0x00080028u);

inline constexpr unsigned kGlobalOutFlags = 0x02080604u;
inline constexpr unsigned kGlobalOutFlags2 = 0x08081489u;

} // namespace kelix
