// The clip tools: varn_list_clips, varn_search_clips and varn_get_clip_frame over the user's
// clip library, and the clip of varn_get_clip (which the extra family serves). Every call asks
// the clips callback once and decides per clip what an agent may see; seals, transcripts, links
// and video are read through the clip library at that moment, and nothing is written. A clip id
// is only ever compared with the listed manifests, never made into a path, and frames are
// encoded in memory.
//
// The family owns its slice of the server's configuration, fixed for its life. Calls come from
// the server task one after another; the family keeps no state between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "varn/agent/ToolArguments.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/agent/ToolOutcome.h"
#include "varn/clips/ClipFrameMaker.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipTools {
public:
    // "limit" of the clip list and search: 20 when absent, then 1 to 200.
    static constexpr std::int64_t kDefaultClipLimit = 20;
    static constexpr std::int64_t kMaxClipLimit = 200;
    // The width cap of a frame: 1280 when absent, then 160 to 1920 pixels.
    static constexpr std::int64_t kDefaultFrameWidth = 1280;
    static constexpr std::int64_t kMinFrameWidth = 160;
    static constexpr std::int64_t kMaxFrameWidth = 1920;
    // Characters of a matched text that a search hit quotes.
    static constexpr std::size_t kClipQuoteCharacters = 400;
    // The clip title that every search hit repeats: a title longer than this many characters,
    // or than this many bytes, is shown as its beginning and "…", so that one hostile manifest
    // cannot make a reply of megabytes per hit. The clip's own entries keep the whole title.
    static constexpr std::size_t kHitTitleCharacters = 400;
    static constexpr std::size_t kHitTitleBytes = 8192;
    static constexpr std::string_view kClipSchema = "varn.clips.agent/v1";

    // Packages as a store's listing gives them (ClipStore::Listing): shared, immutable.
    using Listing = std::vector<std::shared_ptr<const ClipPackage>>;

    // The clip library. A callback left empty makes the tools that need it fail with
    // "Internal error".
    struct Config {
        // The current clip library, newest first (clips of equal creation time in the store's
        // order); asked once per clip tool call.
        std::function<std::vector<ClipPackage>()> clips;
        // The same library without a copy (ClipStore::listing): the list and the search ask it
        // instead of `clips` when it is set, and their access checks take each package's files
        // as the listing found them in the same call.
        std::function<std::shared_ptr<const Listing>()> listing;
        // The first clip of `clips` with this id (any letter case), found without listing
        // the others; asked once per varn_get_clip or varn_get_clip_frame call. Empty: those
        // tools search `clips`.
        std::function<std::optional<ClipPackage>(std::string_view)> clip;
        // Makes the image of varn_get_clip_frame once the tool's own checks have passed; the
        // executable runs a child process (ClipFrameProcess). Empty: every frame is no_frame.
        ClipFrameMaker::Function frames;
    };

    // Seams for tests; the executable leaves them empty.
    struct Options {
        // Called by varn_search_clips with each candidate between its access decision and the
        // read of its sealed transcript, so that a test can change the package in that gap.
        std::function<void(const ClipPackage&)> afterClipAccess;
    };

    // What an agent may see of one clip.
    enum class ClipAccess {
        full,          // title, markers with quotes, transcript and frames
        metadataOnly,  // the metadata alone: no title, image, transcript or marker list
        hidden,        // the clip does not exist for the agent
    };

    ClipTools(Config config, ProtectedContent includeProtected, Options options = {});

    // Runs one of the family's tools over validated arguments. Throws MCPValidation::Failure
    // without an argument the tool needs, and any other error of a data source (which the
    // server answers with "Internal error").
    ToolOutcome call(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;

    // The finished result of varn_get_clip (`tool`): the clip or a clip tool error.
    Json getClip(const ToolCatalogue::Entry& tool, const ToolArguments& arguments) const;

private:
    using ClipChoice = std::pair<const ClipPackage*, ClipAccess>;
    // The chosen clips, and the listing that holds them.
    struct Choices {
        std::shared_ptr<const Listing> listing;
        std::vector<ClipChoice> clips;
    };

    Json listClips(const ToolArguments& arguments) const;
    // Each tool takes its name from its catalogue entry. Throws MCPValidation::Failure without
    // a query.
    Json searchClips(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;
    // The finished result of varn_get_clip_frame, with out_of_range marked for the log. Throws
    // MCPValidation::Failure without clip_id or timestamp_s.
    ToolOutcome clipFrame(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;
    // Full for a clip that may go to an agent with its transcript file matching the seal;
    // otherwise metadata only with --include-protected, else hidden. Re-reads and hashes files
    // (`now`), or takes them as the listing of the call found them.
    ClipAccess clipAccess(const ClipPackage& package,
                          ClipProfileSeal::Reading reading = ClipProfileSeal::Reading::now) const;
    // The clips whose access is in `accesses` after the "profile", "since" and "until"
    // arguments, newest first (equal times keep the callback's order). Every clip's access is
    // decided before any other test.
    Choices filteredClips(const ToolArguments& arguments,
                          const std::set<ClipAccess>& accesses) const;
    std::shared_ptr<const Listing> clips() const;
    // The first clip of the library with this id; no value for one that no clip has.
    std::optional<ClipPackage> clip(std::string_view id) const;

    Config config_;
    ProtectedContent includeProtected_;
    Options options_;
};

}  // namespace varn
