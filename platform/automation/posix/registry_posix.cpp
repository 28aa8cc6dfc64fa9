// The registry directory on POSIX: one text file per class.
//
// Lookups read the per-user directory first and then the system one
// (AUTOMATION_SYSTEM_REGISTRY, set by the build; the packages register there),
// so that a user's own registration wins. $AUTOMATION_REGISTRY names a
// registry of its own and is then the only one read. Records are written to
// and removed from the first directory alone.
#include "../src/registry.h"

#include "automation/registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace automation::registry {

namespace {

// Stores each class as a text file named after its CLSID and finds it again by CLSID or by ProgID.
// The directory is worked out anew for each operation from the environment or the user's home, and
// an empty result makes writing and removal fail and lookups find nothing. Lookup by CLSID opens
// one file directly, while lookup by ProgID reads and parses the whole directory. A new record is
// written to a temporary file and renamed into place, so a reader does not meet a half-written
// one.
const char *nonEmptyEnv(const char *name) {
    const char *v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

std::string homeDirectory() {
    if (const char *h = nonEmptyEnv("HOME"))
        return h;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // A return of 0 also covers a user without an entry, so found is tested as well. The strings
    // live in buf and are copied into the returned string before it goes.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

bool makeDirectories(const std::string &dir) {
    if (dir.empty())
        return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" gives "/a", then "/a/b".
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        // EEXIST is normal for parents already there, but a plain file gives it too, hence the
        // stat at the end.
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string recordFile(const std::string &dir, const CLSID &clsid) {
    return dir + "/" + guidToString(clsid) + ".class";
}

bool readFile(const std::string &path, std::string &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[4096];
    std::size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < (1u << 16))
        out.append(buf, n);
    std::fclose(f);
    return true;
}

std::vector<Record> allRecords(const std::string &dir) {
    std::vector<Record> out;
    if (dir.empty())
        return out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 7 || name.compare(name.size() - 6, 6, ".class") != 0)
            continue;
        std::string text;
        if (!readFile(dir + "/" + name, text))
            continue;
        if (auto r = parse(text))
            out.push_back(std::move(*r));
    }
    closedir(d);
    return out;
}

bool equalsIgnoreCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z')
            y = y - 'A' + 'a';
        if (x != y)
            return false;
    }
    return true;
}

// The directories lookups read, in order.
std::vector<std::string> searchDirectories() {
    if (const char *r = nonEmptyEnv("AUTOMATION_REGISTRY"))
        return {r};
    std::vector<std::string> dirs;
    std::string own = directory();
    if (!own.empty())
        dirs.push_back(own);
    std::string system = AUTOMATION_SYSTEM_REGISTRY;
    if (!system.empty() && system != own)
        dirs.push_back(system);
    return dirs;
}

std::optional<Record> findByClsidIn(const std::string &dir, const CLSID &clsid) {
    std::string text;
    if (!readFile(recordFile(dir, clsid), text))
        return std::nullopt;
    auto r = parse(text);
    if (!r || !IsEqualCLSID(r->clsid, clsid))
        return std::nullopt;
    return r;
}

} // namespace

std::string directory() {
    if (const char *r = nonEmptyEnv("AUTOMATION_REGISTRY"))
        return r;
    if (const char *x = nonEmptyEnv("XDG_DATA_HOME"))
        return std::string(x) + "/automation";
    std::string home = homeDirectory();
    if (home.empty())
        return {};
    return home + "/.local/share/automation";
}

bool write(const Record &r) {
    std::string dir = directory();
    if (!makeDirectories(dir))
        return false;
    // Another record with the same ProgID (an older CLSID) would make the
    // ProgID ambiguous: it goes.
    for (const Record &old : allRecords(dir)) {
        if (!IsEqualCLSID(old.clsid, r.clsid) && equalsIgnoreCase(old.progId, r.progId))
            ::unlink(recordFile(dir, old.clsid).c_str());
    }
    std::string target = recordFile(dir, r.clsid);
    std::string tmp = target + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    std::string text = format(r);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += std::size_t(n);
    }
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(name.data(), target.c_str()) == 0)
        return true;
    ::unlink(name.data());
    return false;
}

bool remove(const CLSID &clsid) {
    std::string dir = directory();
    if (dir.empty())
        return false;
    std::string file = recordFile(dir, clsid);
    if (::unlink(file.c_str()) == 0)
        return true;
    // A record that is already absent counts as removed, so removal can be repeated.
    return errno == ENOENT;
}

std::optional<Record> findByClsid(const CLSID &clsid) {
    for (const std::string &dir : searchDirectories())
        if (auto r = findByClsidIn(dir, clsid))
            return r;
    return std::nullopt;
}

std::optional<Record> findByProgId(const std::string &progId) {
    for (const std::string &dir : searchDirectories())
        for (Record &r : allRecords(dir))
            if (equalsIgnoreCase(r.progId, progId))
                return std::move(r);
    return std::nullopt;
}

} // namespace automation::registry
