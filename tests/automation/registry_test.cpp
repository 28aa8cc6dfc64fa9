// Where the runtime looks up class records: the per-user registry, then the
// system registry (this test's build points it at a folder of its own), and
// $AUTOMATION_REGISTRY alone when it is set. Records are written to the
// per-user registry only.
#include "automation/registration.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using automation::registry::Record;

namespace {

const CLSID kClass = {0x5b0c6a41, 0x9d2e, 0x4f17, {0x8a, 0x3c, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
const char *const kProgId = "RegistryTest.Class";

void writeRecord(const std::string &dir, const std::string &path) {
    fs::create_directories(dir);
    std::ofstream out(dir + "/" + automation::guidToString(kClass) + ".class");
    out << automation::registry::format(Record{kProgId, kClass, path, "Apartment"});
}

class Environment {
public:
    Environment() {
        for (const char *name : {"AUTOMATION_REGISTRY", "XDG_DATA_HOME"}) {
            const char *v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    ~Environment() {
        for (auto &[name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

} // namespace

TEST(RegistryLookup, UserFirstThenSystemUnlessTheRegistryIsNamed) {
    const fs::path base = fs::path(TEST_WORK_DIR) / "registry-lookup";
    const std::string system = AUTOMATION_SYSTEM_REGISTRY;
    const std::string user = (base / "xdg" / "automation").string();
    const std::string named = (base / "named").string();
    Environment restore;

    struct Case {
        const char *what;
        const char *userPath;   // the record in the per-user registry (null: none)
        const char *systemPath; // in the system registry
        const char *namedPath;  // in the registry $AUTOMATION_REGISTRY names
        bool nameRegistry;      // whether $AUTOMATION_REGISTRY is set
        const char *expected;   // the path found (null: not registered)
    };
    const Case cases[] = {
        {"only the system registry holds it", nullptr, "/usr/lib/sys.so", nullptr, false,
         "/usr/lib/sys.so"},
        {"only the per-user registry holds it", "/home/u/own.so", nullptr, nullptr, false,
         "/home/u/own.so"},
        {"the user's registration wins", "/home/u/own.so", "/usr/lib/sys.so", nullptr, false,
         "/home/u/own.so"},
        {"a named registry is the only one read", nullptr, "/usr/lib/sys.so", nullptr, true,
         nullptr},
        {"a named registry holds it", "/home/u/own.so", "/usr/lib/sys.so", "/opt/named.so", true,
         "/opt/named.so"},
        {"registered nowhere", nullptr, nullptr, nullptr, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::remove_all(system);
        if (c.userPath)
            writeRecord(user, c.userPath);
        if (c.systemPath)
            writeRecord(system, c.systemPath);
        if (c.namedPath)
            writeRecord(named, c.namedPath);
        setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
        if (c.nameRegistry)
            setenv("AUTOMATION_REGISTRY", named.c_str(), 1);
        else
            unsetenv("AUTOMATION_REGISTRY");

        auto byProgId = automation::registry::findByProgId("registrytest.CLASS");
        auto byClsid = automation::registry::findByClsid(kClass);
        if (c.expected == nullptr) {
            EXPECT_FALSE(byProgId.has_value());
            EXPECT_FALSE(byClsid.has_value());
        } else {
            ASSERT_TRUE(byProgId.has_value());
            ASSERT_TRUE(byClsid.has_value());
            EXPECT_EQ(c.expected, byProgId->path);
            EXPECT_EQ(c.expected, byClsid->path);
        }
    }
    fs::remove_all(base);
    fs::remove_all(system);
}

TEST(RegistryLookup, WritingAndRemovingTouchOnlyThePerUserRegistry) {
    const fs::path base = fs::path(TEST_WORK_DIR) / "registry-write";
    const std::string system = AUTOMATION_SYSTEM_REGISTRY;
    const std::string file = "/" + automation::guidToString(kClass) + ".class";
    Environment restore;
    fs::remove_all(base);
    fs::remove_all(system);
    writeRecord(system, "/usr/lib/sys.so");
    unsetenv("AUTOMATION_REGISTRY");
    setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);

    ASSERT_TRUE(automation::registry::write(Record{kProgId, kClass, "/home/u/own.so", "Both"}));
    EXPECT_TRUE(fs::exists((base / "xdg" / "automation").string() + file));
    EXPECT_EQ("/home/u/own.so", automation::registry::findByProgId(kProgId)->path);

    // Removing the user's record uncovers the system's, which stays.
    ASSERT_TRUE(automation::registry::remove(kClass));
    EXPECT_FALSE(fs::exists((base / "xdg" / "automation").string() + file));
    EXPECT_TRUE(fs::exists(system + file));
    EXPECT_EQ("/usr/lib/sys.so", automation::registry::findByProgId(kProgId)->path);
    fs::remove_all(base);
    fs::remove_all(system);
}
