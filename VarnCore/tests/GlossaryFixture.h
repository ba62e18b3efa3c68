// Shared set-up for the glossary tests: a sandboxed data root, the default glossary file
// path, raw file access and a snapshot that shows whether a file was rewritten. Write faults
// come from a manual Env's scripted file system (Env::manual()).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "varn/core/LocalGlossaryStore.h"
#include "varn/platform/Json.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn::testing {

// Bytes, inode and modification time of a file: equal snapshots mean the file was not touched.
struct FileSnapshot {
    std::string bytes;
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileSnapshot&) const = default;

    static FileSnapshot of(const std::filesystem::path& path) {
        FileSnapshot snapshot;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return snapshot;
        snapshot.inode = st.st_ino;
        snapshot.modifiedNs =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) snapshot.bytes = readFile(path);
        return snapshot;
    }
};

class GlossaryTest : public SandboxTest {
protected:
    std::filesystem::path glossaryPath() const { return dataRoot() / "data" / "glossary.json"; }

    void writeGlossary(const Json& object) const { writeFile(glossaryPath(), object.dump(2)); }
    void writeGlossaryText(std::string_view text) const { writeFile(glossaryPath(), text); }

    Json readGlossary() const { return Json::parse(readFile(glossaryPath())); }

    // The file's object without the keys the given operation may change.
    Json withoutKeys(Json object, std::initializer_list<const char*> keys) const {
        for (const char* key : keys)
            object.erase(key);
        return object;
    }

    bool filesBesideGlossaryOtherThan(std::initializer_list<std::string> names) const {
        for (const auto& entry :
             std::filesystem::directory_iterator(glossaryPath().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (std::find(names.begin(), names.end(), name) == names.end()) return true;
        }
        return false;
    }

    static std::vector<std::string> numberedTerms(std::size_t count, const std::string& prefix) {
        std::vector<std::string> terms;
        for (std::size_t i = 0; i < count; ++i)
            terms.push_back(prefix + std::to_string(i));
        return terms;
    }
};

}  // namespace varn::testing
