// One SQLite store of kind standard (varn.db) or protected (varn-protected.db).
// This header starts with the store kinds and the routing of profiles to stores.
#pragma once

#include <optional>
#include <string_view>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Enum.h"

namespace varn {

class VarnDatabase {
public:
    // `protected` is a keyword in C++; the raw value stays "protected".
    enum class Kind { standard, protected_ };

    static constexpr std::string_view standardFileName = "varn.db";
    static constexpr std::string_view protectedFileName = "varn-protected.db";

    static std::string_view fileName(Kind kind) {
        return kind == Kind::standard ? standardFileName : protectedFileName;
    }

    // plenth and kunde go to the protected store; privat, mireth and no profile to standard.
    static Kind route(std::optional<MeetingPrivacyProfile> profile);
};

template <>
struct EnumTraits<VarnDatabase::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{VarnDatabase::Kind::standard, "standard"},
        EnumCase{VarnDatabase::Kind::protected_, "protected"},
    };
};

}  // namespace varn
