// The journal's files on disk: the user's alone whatever the umask, and a
// link planted where the journal belongs is refused, not written through,
// while a link on the way to its folder is the user's own and followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "journal/journal_test_support.hpp"
#include "journal/orders_db.hpp"

namespace qmx::gui {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qmx-journal-files-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask);
        fs::remove_all(dir);
    }
    fs::path dir;
    mode_t old_umask = 0;
};

// New files, and a file an older version created open to others: the
// database and SQLite's -wal and -shm beside it come out 0600.
TEST_F(JournalFiles, DatabaseAndItsWalAndShmAreTheUsersAlone) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "an existing 0644 file" : "a new file");
        fs::path db = dir / (existed ? "old" : "new") / "orders.db";
        fs::create_directories(db.parent_path());
        if (existed) {
            std::ofstream(db).flush();
            ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
        }
        auto opened = OrdersDb::open(db);
        ASSERT_TRUE(opened) << opened.error();
        Order o;
        o.order_id = "1";
        o.version = 1;
        std::vector<std::string> refused;
        ASSERT_TRUE(opened->write_batch("ACC", {o}, refused));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path file = db.string() + suffix;
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(mode_of(file), 0600u) << file;
        }
    }
}

// A link at orders.db, to a file or to nowhere: the open fails and says why;
// the link's target is neither written nor created.
TEST_F(JournalFiles, ALinkAtTheDatabaseIsRefused) {
    fs::path target = dir / "elsewhere.db";
    std::ofstream(target) << "not yours";
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a link to nowhere" : "a link to a file");
        fs::path db = dir / (dangling ? "b" : "a") / "orders.db";
        fs::create_directories(db.parent_path());
        fs::path to = dangling ? dir / "missing.db" : target;
        fs::create_symlink(to, db);
        auto opened = OrdersDb::open(db);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(),
                  "Failed to open orders DB: " + db.string() + " is a symbolic link; it is not written through");
        EXPECT_FALSE(fs::exists(to.string() + "-wal"));
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not yours");
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

// A link at orders.db-shm or orders.db-wal, for a new database and an existing one: the open fails and
// names the link; its target is left as it was.
TEST_F(JournalFiles, ALinkAtTheWalOrShmIsNamed) {
    struct Case {
        const char* suffix;
        bool existing;
    };
    for (Case c : {Case{"-shm", false}, Case{"-shm", true}, Case{"-wal", true}}) {
        SCOPED_TRACE(std::string(c.suffix) + (c.existing ? " beside an existing database" : " beside a new one"));
        fs::path db = dir / (std::string(c.suffix) + (c.existing ? "old" : "new")) / "orders.db";
        fs::create_directories(db.parent_path());
        if (c.existing) {
            ASSERT_TRUE(OrdersDb::open(db));  // closed again, its -wal and -shm gone
        }
        fs::path target = db.parent_path() / "elsewhere";
        std::ofstream(target) << "not yours";
        fs::path link = db.string() + c.suffix;
        fs::create_symlink(target, link);
        auto opened = OrdersDb::open(db);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().starts_with("Failed to ")) << opened.error();
        EXPECT_TRUE(opened.error().ends_with(": " + link.string() + " is a symbolic link; it is not written through"))
            << opened.error();
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not yours");
    }
}

// Settings reached through a link, at their own folder (a dotfile manager's) or one above it (a linked
// home): every order is journalled in the folder the link leads to, and a link at orders.db or its -wal or
// -shm is still refused, named as the journal was given it, its target left as it was.
TEST_F(JournalFiles, UnderALinkedFolderOnlyALinkAtItsOwnFilesIsRefused) {
    int n = 0;
    for (bool folder_is_link : {true, false}) {
        for (const char* linked : {static_cast<const char*>(nullptr), "", "-wal", "-shm"}) {
            SCOPED_TRACE(std::string(folder_is_link ? "the folder" : "a folder above it") + " a link, " +
                         (linked ? "a link at orders.db" + std::string(linked) : "no link at its files"));
            fs::path real = dir / ("real-" + std::to_string(++n));
            fs::path via = dir / ("via-" + std::to_string(n));
            fs::create_directories(real);
            fs::create_symlink(real, via);
            fs::path db = folder_is_link ? via / "orders.db" : via / ".config" / "quillmex" / "orders.db";
            fs::path lands = folder_is_link ? real / "orders.db" : real / ".config" / "quillmex" / "orders.db";
            if (!linked) {
                for (int batch = 0; batch < 2; ++batch) {  // a new file, then the same file again
                    auto opened = OrdersDb::open(db);
                    ASSERT_TRUE(opened) << opened.error();
                    std::vector<Order> orders(2);
                    for (int i = 0; i < 2; ++i) orders[i].order_id = std::to_string(batch * 2 + i);
                    std::vector<std::string> refused;
                    ASSERT_TRUE(opened->write_batch("ACC", orders, refused));
                }
                EXPECT_FALSE(fs::is_symlink(lands));
                EXPECT_EQ(testing::distinct_orders(lands), 4);
                continue;
            }
            fs::create_directories(lands.parent_path());
            fs::path target = real / "elsewhere";
            std::ofstream(target) << "not yours";
            fs::path link = db.string() + linked;
            fs::create_symlink(target, link);
            auto opened = OrdersDb::open(db);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(),
                      "Failed to open orders DB: " + link.string() + " is a symbolic link; it is not written through");
            std::ifstream in(target);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not yours");
        }
    }
}

}  // namespace
}  // namespace qmx::gui
