// The agent server: what agents see of it and, around that, the server itself.
//
// The catalogue statics describe the eleven read-only agent tools exactly as agents receive
// them in `tools/list` (names, German titles and descriptions, input schemas, annotations) and
// give the instructions text of the `initialize` reply. The argument validation reads the tool
// definitions too. The catalogue never changes while the process runs: it is built once, on
// first use, and every static here is safe to call from any thread.
#pragma once

#include <string>

#include "varn/platform/Json.h"

namespace varn {

class MCPServer {
public:
    // The eleven tool definitions in the order of `tools/list`: the five meeting and glossary
    // tools, then clipTools(), then extraTools().
    static const Json& tools();
    // varn_list_clips, varn_search_clips, varn_get_clip_frame.
    static const Json& clipTools();
    // varn_get_clip, varn_list_snippets, varn_search_dictations.
    static const Json& extraTools();
    // The `profile`, `since` and `until` properties shared by the list and search tools.
    static const Json& filterProperties();
    // The annotation object that every tool carries.
    static const Json& readOnlyAnnotations();

    // The instructions text of the `initialize` reply; `includeProtected` is the server's
    // --include-protected flag and swaps the two sentences about local-only content.
    static std::string instructions(bool includeProtected);
};

}  // namespace varn
