// The web view switches the process to the user's locale; a comma-decimal
// one must not change a digit the model writes or reads.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "model/page_json.hpp"
#include "model/record_readers.hpp"

using namespace qmx;

TEST(Locale, CommaDecimalLocaleChangesNothing) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/qmx-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::filesystem::path dir = tmpl;
    std::string make = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // The skip returns from the test at once, so the directory has to go first.
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "localedef cannot build de_DE";
    }
    const char* old_locpath = std::getenv("LOCPATH");
    // Copied because setenv may invalidate the pointer; old_locpath itself later tells an unset
    // variable from an empty one.
    std::string saved_locpath = old_locpath ? old_locpath : "";
    setenv("LOCPATH", dir.c_str(), 1);
    // A null locale only asks for the current name, copied because the next setlocale call may
    // overwrite it.
    std::string before = std::setlocale(LC_ALL, nullptr);
    bool switched = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);

    PriceQuote q{"X", 1.5, 1e-7, 12345.678, 3};
    AppState s;
    s.prices["X"] = q;
    std::string page = serialize_app_state(s);
    auto inst = deserialize_instrument_text(R"({"pipsSize":0.05,"id":1.5})");

    std::setlocale(LC_ALL, before.c_str());
    if (old_locpath)
        setenv("LOCPATH", saved_locpath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);

    // Checks wait until the locale, LOCPATH and directory are restored, since a failing ASSERT
    // leaves the test immediately and would let the comma locale leak into later tests.
    ASSERT_TRUE(switched);
    EXPECT_STREQ(probe, "1,5");  // the locale really was in force
    EXPECT_NE(page.find(R"({"symbol":"X","bid":1.5,"ask":1e-7,"last":12345.678,"timestamp":3})"), std::string::npos)
        << page;
    ASSERT_TRUE(inst) << inst.error().text;
    EXPECT_EQ(inst->pips_size, 0.05);
    // A numeric id is read into text, and must keep its point there too.
    EXPECT_EQ(inst->id, "1.5");
}
