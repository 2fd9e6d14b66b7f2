// The real window in this process, on the private display: a small probe
// page served through the real scheme, policy and bridge, with a stand-in
// command handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "page_pack/page_pack.hpp"
#include "shell/app_context.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"
#include "shell/shell_app_handle.hpp"

namespace qmx::gui {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view PROBE_INDEX = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title><link rel="stylesheet" href="styles.css"></head>
<body><p id="inline">no</p><p id="rogue">no</p>
<script src="main.js"></script>
<script>document.getElementById('inline').textContent = 'yes';</script>
</body></html>
)";
constexpr std::string_view PROBE_MAIN = R"(window.seen = [];
window.quillmex.listen('probe', function (e) { window.seen.push(e.payload); });
)";
constexpr std::string_view PROBE_STYLES = "body { color: #f0f0f0; }\n";

// A hostile payload: it must reach the page as text, never as code.
constexpr std::string_view INJECTION = "\");document.body.remove();(\" </script> \xe2\x80\xa8 '\\";

struct ProbePage {
    std::vector<std::vector<std::uint8_t>> packed;
    std::vector<EmbeddedAsset> assets;
    std::vector<std::string> every, index;
};

ProbePage& probe_page() {
    static ProbePage page = [] {
        ProbePage p;
        const std::pair<std::string_view, std::string_view> files[] = {
            {"/index.html", PROBE_INDEX}, {"/main.js", PROBE_MAIN}, {"/styles.css", PROBE_STYLES}};
        const std::string_view mimes[] = {"text/html", "text/javascript", "text/css"};
        for (const auto& f : files) p.packed.push_back(page_pack::brotli_compress(f.second));
        for (std::size_t i = 0; i < 3; ++i) {
            p.assets.push_back({files[i].first, mimes[i], p.packed[i], files[i].second.size()});
        }
        auto hashes = page_pack::compute_script_hashes(PROBE_INDEX, PROBE_MAIN);
        p.every = hashes->every_page;
        p.index = hashes->index_page;
        return p;
    }();
    return page;
}

std::shared_ptr<const AppContext> probe_context() {
    ProbePage& p = probe_page();
    static std::vector<std::string_view> every(p.every.begin(), p.every.end()), index(p.index.begin(), p.index.end());
    return std::make_shared<const AppContext>(build_context(p.assets, {every, index}, {}));
}

// Iterates the default main loop until `done` or the bound passes.
template <class F>
bool pump_until(F done, std::chrono::milliseconds bound = 20s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs an async function body in the page and answers its result as JSON.
std::string page_eval(WebKitWebView* view, const std::string& body) {
    struct Out {
        bool done = false;
        std::string json;
    } out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                &error);
            if (v) {
                char* json = jsc_value_to_json(v, 0);
                o->json = json ? json : "undefined";
                g_free(json);
                g_object_unref(v);
            } else {
                o->json = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            o->done = true;
        },
        &out);
    if (!pump_until([&] { return out.done; })) return "timeout";
    return out.json;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }

    void SetUp() override {
        ASSERT_TRUE(display_ok_) << "needs a display (run through scripts/with-display)";
        queue_ = MainThreadQueue::create();
        window_ = MainWindow::create(probe_context(), queue_);
        app_ = std::make_shared<ShellAppHandle>(queue_, window_);
        window_->set_command_handler([](Invocation& inv) {
            if (inv.command == "echo") {
                // Answered from another thread, as command tasks do.
                std::thread([reply = std::move(inv.reply), args = inv.args_json]() mutable { reply(args); }).detach();
                return true;
            }
            if (inv.command == "fail") {
                inv.reply(std::unexpected(std::string("Not connected")));
                return true;
            }
            if (inv.command == "drop") return true;  // the invocation dies unanswered
            return false;
        });
        window_->show();
    }

    void TearDown() override {
        window_.reset();
        pump_until([] { return false; }, 50ms);
    }

    void load_and_wait_ready() {
        window_->load_start_page();
        ASSERT_TRUE(pump_until([&] { return window_->event_gate().ready(); })) << "the page never became ready";
    }

    WebKitWebView* view() { return window_->web_view(); }

    static inline bool display_ok_ = false;
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<MainWindow> window_;
    std::shared_ptr<ShellAppHandle> app_;
};

TEST_F(WindowTest, ServesThePageUnderItsPolicy) {
    load_and_wait_ready();
    EXPECT_EQ(page_eval(view(), "return location.href"), "\"quillmex://app/index.html\"");
    EXPECT_EQ(page_eval(view(), "return isSecureContext"), "true");
    // The hashed inline script ran; one added later without a hash does not.
    EXPECT_EQ(page_eval(view(), "return document.getElementById('inline').textContent"), "\"yes\"");
    EXPECT_EQ(page_eval(view(), R"(
        const s = document.createElement('script');
        s.textContent = "document.getElementById('rogue').textContent = 'ran'";
        document.body.appendChild(s);
        await new Promise(r => setTimeout(r, 100));
        return document.getElementById('rogue').textContent)"),
              "\"no\"");
    EXPECT_EQ(page_eval(view(), "return getComputedStyle(document.body).color"), "\"rgb(240, 240, 240)\"");
    EXPECT_EQ(page_eval(view(), "return (await fetch('/nope.js').then(() => 'loaded', e => String(e)))"),
              "\"TypeError: Load failed\"");
}

TEST_F(WindowTest, BridgeResolvesWithJsonAndRejectsWithPlainText) {
    load_and_wait_ready();
    EXPECT_EQ(page_eval(view(), "return await window.quillmex.invoke('echo', {a: 1, t: 'x\\u2028y'})"),
              "{\"a\":1,\"t\":\"x\u2028y\"}");
    const char* rejection = R"(
        try { await window.quillmex.invoke(%s); return 'resolved'; }
        catch (e) { return typeof e + ':' + e; })";
    auto reject_text = [&](const char* call) {
        char body[512];
        std::snprintf(body, sizeof body, rejection, call);
        return page_eval(view(), body);
    };
    EXPECT_EQ(reject_text("'fail'"), "\"string:Not connected\"");
    EXPECT_EQ(reject_text("'Connect'"), "\"string:Command Connect not found\"");
    EXPECT_EQ(reject_text("'plugin:window|set_size', {width: 10}"),
              "\"string:Command plugin:window|set_size not found\"");
    EXPECT_EQ(reject_text("'drop'"), "\"string:Command drop ended without an answer\"");
    // A name is looked up only when it converts whole: a lone surrogate is no prefix of a known name.
    EXPECT_EQ(reject_text("'echo\\ud800'"), "\"string:Command echo\xEF\xBF\xBD not found\"");
    EXPECT_EQ(reject_text("'ech\\udc00o'"), "\"string:Command ech\xEF\xBF\xBDo not found\"");
    EXPECT_EQ(reject_text("'echo', [1]"), "\"string:invalid args for command `echo`: arguments must be an object\"");
    // The global cannot be replaced by page code.
    EXPECT_EQ(page_eval(view(), "window.quillmex = null; return typeof window.quillmex.invoke"), "\"function\"");
}

// Events emitted before the page listens wait for it and keep their order;
// a hostile payload arrives as plain text.
TEST_F(WindowTest, EventsBeforeReadyArriveAfterItAsText) {
    std::thread([app = app_] {
        app->emit("probe", nlohmann::json{{"n", 1}, {"text", INJECTION}}.dump());
        app->emit("probe", "{\"n\":2}");
    }).join();
    load_and_wait_ready();
    app_->emit("probe", "{\"n\":3}");
    ASSERT_TRUE(pump_until([&] { return page_eval(view(), "return window.seen.length") == "3"; }));
    std::string seen = page_eval(view(), "return window.seen");
    EXPECT_EQ(nlohmann::json::parse(seen),
              nlohmann::json::array({{{"n", 1}, {"text", INJECTION}}, {{"n", 2}}, {{"n", 3}}}));
    EXPECT_EQ(page_eval(view(), "return document.body !== null"), "true");
}

// Bytes that are no UTF-8 must not cost the event, nor the ones after it.
TEST_F(WindowTest, AnEventWithBytesThatAreNoUtf8ArrivesWithReplacementCharacters) {
    load_and_wait_ready();
    app_->emit("probe",
               "\"a\xff\xc3"
               "b\"");
    app_->emit("probe", "\"next\"");
    ASSERT_TRUE(pump_until([&] { return page_eval(view(), "return window.seen.length") == "2"; }));
    EXPECT_EQ(nlohmann::json::parse(page_eval(view(), "return window.seen")),
              nlohmann::json::array({"a\xef\xbf\xbd\xef\xbf\xbd"
                                     "b",
                                     "next"}));
}

// A sender told "taken" may send the next picture: only once the page's
// listener has run, never while the event waits for the page; an event for
// a window that is gone tells at once.
TEST_F(WindowTest, TheTakenNoticeFiresOnceTheListenerHasRun) {
    auto taken = std::make_shared<std::atomic<int>>(0);
    auto notice = [taken] { return DeliveryNotice([taken] { ++*taken; }); };
    app_->emit_tracked("probe", "\"held\"", notice());
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(taken->load(), 0) << "told taken before any page listened";
    load_and_wait_ready();
    ASSERT_TRUE(pump_until([&] { return taken->load() == 1; }));
    EXPECT_EQ(page_eval(view(), "return window.seen"), "[\"held\"]");

    app_->emit_tracked("probe", "\"second\"", notice());
    ASSERT_TRUE(pump_until([&] { return taken->load() == 2; }));
    EXPECT_EQ(page_eval(view(), "return window.seen.length"), "2");

    window_->close();
    pump_until([&] { return !window_->is_open(); });
    app_->emit_tracked("probe", "null", notice());
    EXPECT_TRUE(pump_until([&] { return taken->load() == 3; }));
}

TEST_F(WindowTest, EventsDuringAReloadReachTheNewPage) {
    load_and_wait_ready();
    window_->load_start_page();  // as after a crash of the page's process
    app_->emit("probe", "\"after reload\"");
    ASSERT_TRUE(pump_until([&] { return page_eval(view(), "return window.seen.length") == "1"; }));
    EXPECT_EQ(page_eval(view(), "return window.seen[0]"), "\"after reload\"");
}

TEST_F(WindowTest, NavigationAwayAndNewWindowsAreRefused) {
    load_and_wait_ready();
    for (const char* target : {"http://127.0.0.1:9/", "file:///etc/hostname", "quillmex://other/index.html"}) {
        page_eval(view(), std::string("location.href = '") + target + "'; return 1");
        pump_until([] { return false; }, 300ms);
        EXPECT_STREQ(webkit_web_view_get_uri(view()), "quillmex://app/index.html") << target;
    }
    EXPECT_EQ(page_eval(view(), "return window.open('quillmex://app/index.html') === null"), "true");
}

TEST_F(WindowTest, TitleAndCloseRequestGoThroughTheShell) {
    EXPECT_STREQ(gtk_window_get_title(window_->gtk_window()), "quillmex");
    window_->set_title("quillmex v0.9.137 (f9f35c45)");
    EXPECT_STREQ(gtk_window_get_title(window_->gtk_window()), "quillmex v0.9.137 (f9f35c45)");
    bool destroyed = false;
    window_->on_destroyed([&] { destroyed = true; });
    std::thread([app = app_] { EXPECT_TRUE(app->close_window()); }).join();
    EXPECT_TRUE(pump_until([&] { return destroyed; }));
    EXPECT_FALSE(window_->is_open());
    app_->emit("probe", "null");  // after the window is gone: dropped, no crash
    pump_until([] { return false; }, 50ms);
}

// The setup step: GuiState holds the loaded settings, a second state is not
// taken, and the window "main" gets its versioned title.
TEST_F(WindowTest, SetupRegistersStateAndTitlesTheWindow) {
    Shell shell(queue_, {window_});
    Config settings;
    settings.broker.base_url = "https://dx.example";
    setup_app(shell, settings);
    ASSERT_TRUE(shell.state());
    EXPECT_EQ(shell.state()->config.get(), settings);
    EXPECT_STREQ(gtk_window_get_title(window_->gtk_window()), "quillmex v0.9.137 (f9f35c45)");
    auto first = shell.state();
    EXPECT_FALSE(shell.manage(std::make_shared<GuiState>(std::nullopt)));
    EXPECT_EQ(shell.state(), first);
    EXPECT_EQ(shell.window("other"), nullptr);

    // Without settings the title is set all the same.
    Shell bare(queue_, {window_});
    window_->set_title("quillmex");
    setup_app(bare, std::nullopt);
    EXPECT_FALSE(bare.state()->config.get());
    EXPECT_STREQ(gtk_window_get_title(window_->gtk_window()), "quillmex v0.9.137 (f9f35c45)");
}

}  // namespace
}  // namespace qmx::gui
