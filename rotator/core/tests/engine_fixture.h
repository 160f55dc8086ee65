#pragma once
// An engine over a temporary store, with a fixed clock, scripted prompts, a recording mailer
// and a recording main window.

#include "fixture.h"
#include "platform/scriptedprompts.h"
#include "rotator/core/rotationengine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace rotator::testing {

// Whom an engine in a test acts for: whoever runs the tests, as the program decides it.
inline ActingFor actingForTheTests() {
    return ::geteuid() == 0 ? ActingFor::Root : ActingFor::User;
}

class FixedClock : public Clock {
public:
    std::string dateTimeText() override { return "2026-12-12 10:11:12"; }
};

class RecordingMailer : public LogMailer {
public:
    void sendLog(RotationLog& log) override {
        if (during)
            during();
        sent.push_back(log.lines());
        if (failure) {
            log.Addwarning("E-mail posting of Log failed!", LogLine::Error);
            throw std::runtime_error("mail failed");
        }
    }
    std::vector<std::vector<std::string>> sent;
    bool failure = false;
    std::function<void()> during;
};

class RecordingHost : public RotationHost {
public:
    void setBusy(bool on) override { busy += on ? 1 : -1; }
    void enablecontrols(bool on) override { enabled.push_back(on); }
    void setBanner(const std::string& text) override { banners.push_back(text); }
    void siteSelected(int index) override {
        selected.push_back(index);
        if (selecting)
            selecting(index);
    }
    void showLog(const std::string& result) override {
        shown.push_back(result);
        shownLog.push_back(log ? log->lines() : std::vector<std::string>{});
    }
    const RotationLog* log = nullptr;
    int busy = 0;
    std::vector<bool> enabled;
    std::vector<std::string> banners;
    std::vector<int> selected;
    std::function<void(int)> selecting; // runs as a site is selected; may throw
    std::vector<std::string> shown;
    std::vector<std::vector<std::string>> shownLog;
};

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() {
        options.LogOnlyErrors = false;
        options.LogFileName = st.data() + "log.txt";
        host.log = &log;
    }

    std::string sitePath(const std::string& key) const { return st.places() + key + "/"; }
    std::string livePath(const std::string& key) const { return st.places() + key + "-live/"; }

    // A site whose folder and live folder lie outside the data directory.
    SiteSpec site(const std::string& key, int position = 1, int count = 4) const {
        SiteSpec s;
        s.key = key;
        s.name = key + " name";
        s.path = sitePath(key);
        s.livePath = livePath(key);
        s.position = position;
        s.count = count;
        return s;
    }

    // Loads the site list and selects key, as a click in the site list does.
    void select(const std::string& key) {
        store.loadSiteList();
        const auto& list = store.siteList();
        const auto it = std::find(list.begin(), list.end(), key);
        ASSERT_NE(it, list.end());
        store.setSelectedIndex(static_cast<int>(it - list.begin()));
        store.loadsite(key);
    }

    std::string line(char marker, const std::string& text) const {
        return std::string(1, marker) + " 2026-12-12 10:11:12 - " + text;
    }

    int storedPosition(const std::string& key) const {
        return platform::IniFile(st.siteFile(key))
            .readInteger("General", "CurrentRotationPosition", -999);
    }

    Store st;
    TRotationOptions options;
    FixedClock clock;
    RotationLog log{options, clock};
    platform::ScriptedPrompts prompts;
    RecordingMailer mailer;
    RecordingHost host;
    gallery::SiteStore store{st.data(), prompts};
        RotationEngine engine{store, options, log, prompts, mailer, host, actingForTheTests()};
};

} // namespace rotator::testing
