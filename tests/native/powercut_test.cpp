// Power cuts. The model first (tests/support/powercut.h), on short call
// sequences whose every state can be written out; then the power-cut
// matrix: the fault matrix's update cut before each call that changes the
// disk, each state the model gives for that moment laid down as the folder,
// and the update run again from it.
//
// A crash (the crash matrix in fault_matrix_test.cpp) keeps everything done
// before it; a power cut keeps only what was flushed. What must hold:
//   default mode: each state holds every file old, new, or missing with its
//   verified new version under a temporary name; the next run ends with
//   every file new;
//   all-or-nothing mode (displayFlags bit 1): once recoverInterruptedRun
//   has run, every catalogued file is old, or every one is new; the next
//   run ends with every file new;
//   both: a foreign file whose name looks like a temporary one (lib.$$A)
//   survives, and the run leaves no file but the update's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "engine/journal.h"
#include "engine/scan.h"
#include "engine/update.h"
#include "package/format.h"
#include "platform/fileio.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/state.h"
#include "tests/support/powercut.h"
#include "tests/support/scenario_run.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowspaths.h"

namespace {

namespace fs = std::filesystem;


PowerCutModel model;

void feedModel(const PosixChange& change) { model.record(change); }

// A state in one line: "path=contents" for each file, "(ro)" after a
// read-only one, "folder/" for each folder; sorted.
std::string describe(const CutState& state) {
    std::string text;
    for (const std::string& folder : state.folders) text += folder + "/ ";
    for (const auto& [path, file] : state.files)
        text += path + "=" + std::string(file.contents.begin(), file.contents.end()) + (file.readOnly ? "(ro)" : "") + " ";
    if (!text.empty()) text.pop_back();
    return text;
}

struct PowerCutModelTest : ::testing::Test {
    TempFolder folder;
    std::string root = folder.path + "/App";

    void SetUp() override {
        posixSystem = PosixSystem();
        posixSystem.syncsToDisk = false;   // the model must follow the calls, not the disk
        posixFaults = PosixFaults();
        fs::create_directories(root);
    }
    void TearDown() override { posixFaults = PosixFaults(); }

    std::string at(const std::string& name) { return windowsForm(root + "/" + name); }
    void put(const std::string& name, const std::string& text) {
        writeFile(root + "/" + name, Bytes(text.begin(), text.end()));
    }
    // A file written whole through the backend; flushed when asked.
    void write(FileHandle file, const std::string& text, bool flush) {
        ASSERT_NE(file, NO_FILE);
        ASSERT_EQ(writeAll(file, text.data(), static_cast<uint32_t>(text.size())), 0);
        if (flush) {
            ASSERT_TRUE(flushFile(file));
        }
        closeFile(file);
    }
    std::set<std::string> statesOf(const std::function<void()>& calls) {
        model.start(root);
        posixFaults.afterCall = feedModel;
        calls();
        posixFaults.afterCall = nullptr;
        std::set<std::string> states;
        for (const CutState& state : model.cutStates()) states.insert(describe(state));
        return states;
    }
};

TEST_F(PowerCutModelTest, StatesOfShortCallSequences) {
    struct Case {
        const char* name;
        std::function<void()> arrange;   // the folder before the model starts
        std::function<void()> calls;
        std::set<std::string> states;
    };
    const Case cases[] = {
        {"created, written, the old one deleted, renamed into place; nothing flushed",
         [&] { put("app.txt", "old"); },
         [&] {
             write(createNew(at("app.$$A").c_str()), "new!", false);
             ASSERT_TRUE(deleteFile(at("app.txt").c_str()));
             ASSERT_TRUE(renameFile(at("app.$$A").c_str(), at("app.txt").c_str()));
         },
         {"app.txt=old", "app.$$A=new! app.txt=old", "app.$$A=new!", "app.txt=new!", "app.txt=", "app.txt=ne"}},
        {"the same with the new file flushed: its contents never go, its names may",
         [&] { put("app.txt", "old"); },
         [&] {
             write(createNew(at("app.$$A").c_str()), "new!", true);
             ASSERT_TRUE(deleteFile(at("app.txt").c_str()));
             ASSERT_TRUE(renameFile(at("app.$$A").c_str(), at("app.txt").c_str()));
         },
         {"app.txt=old", "app.$$A=new! app.txt=old", "app.$$A=new!", "app.txt=new!"}},
        {"a flushed file replaced in one step: the folder is synced",
         [&] { put("app.txt", "old"); },
         [&] {
             write(createNew(at("app.$$A").c_str()), "new!", true);
             ASSERT_TRUE(replaceFile(at("app.$$A").c_str(), at("app.txt").c_str()));
         },
         {"app.txt=new!"}},
        {"an unflushed file replaced in one step: its name is durable, its contents are not",
         [&] { put("app.txt", "old"); },
         [&] {
             write(createNew(at("app.$$A").c_str()), "new!", false);
             ASSERT_TRUE(replaceFile(at("app.$$A").c_str(), at("app.txt").c_str()));
         },
         {"app.txt=new!", "app.txt=", "app.txt=ne"}},
        {"the folder sync of a replacement leaves another folder's operations pending",
         [&] { put("app.txt", "old"); },
         [&] {
             ASSERT_TRUE(createFolder(at("sub").c_str()));
             write(createNew(at("sub/x.dll").c_str()), "x", true);
             write(createNew(at("app.$$A").c_str()), "new!", true);
             ASSERT_TRUE(replaceFile(at("app.$$A").c_str(), at("app.txt").c_str()));
         },
         {"sub/ app.txt=new!", "sub/ app.txt=new! sub/x.dll=x"}},
        {"a file in a folder whose creation is lost is not there",
         [] {},
         [&] {
             ASSERT_TRUE(createFolder(at("sub").c_str()));
             write(createNew(at("sub/x.dll").c_str()), "x", true);
         },
         {"", "sub/", "sub/ sub/x.dll=x"}},
        {"a volume flush makes every name and every write durable, with syncs to the disk off",
         [&] { put("app.txt", "old"); },
         [&] {
             write(createNew(at("app.$$A").c_str()), "new!", false);
             ASSERT_TRUE(deleteFile(at("app.txt").c_str()));
             ASSERT_TRUE(flushVolumeWrites(windowsForm(root).c_str()));
         },
         {"app.$$A=new!"}},
        {"an append to an existing file, unflushed: what was there stays",
         [&] { put("config.bin", "abcd"); },
         [&] {
             FileHandle file = openExisting(at("config.bin").c_str(), 2);
             ASSERT_NE(seekFileTo(file, 4), 0xFFFFFFFFu);
             write(file, "efgh", false);
         },
         {"config.bin=abcdefgh", "config.bin=abcd", "config.bin=abcdef"}},
        {"createAlways over an existing file cuts it: a write, not a new name",
         [&] { put("log.txt", "earlier"); },
         [&] { write(createAlways(at("log.txt").c_str()), "now", false); },
         {"log.txt=now", "log.txt=earlier", "log.txt=n"}},
        {"attributes: pending like names; each single operation lost",
         [&] { put("a.txt", "a"); put("b.txt", "b"); },
         [&] {
             ASSERT_TRUE(setFileAttributes(at("a.txt").c_str(), ATTRIBUTE_READONLY));
             ASSERT_TRUE(setFileAttributes(at("b.txt").c_str(), ATTRIBUTE_READONLY));
             ASSERT_TRUE(setFileAttributes(at("a.txt").c_str(), 0x80));
         },
         {"a.txt=a b.txt=b", "a.txt=a(ro) b.txt=b", "a.txt=a(ro) b.txt=b(ro)", "a.txt=a b.txt=b(ro)"}},
        {"a file outside the folder is not followed",
         [&] { put("app.txt", "old"); },
         [&] { write(createNew(windowsForm(folder.path + "/elsewhere.txt").c_str()), "x", false); },
         {"app.txt=old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::remove(folder.path + "/elsewhere.txt");
        fs::create_directories(root);
        c.arrange();
        EXPECT_EQ(statesOf(c.calls), c.states);
    }
}

TEST_F(PowerCutModelTest, EachStateIsLaidDownAsItIs) {
    CutState state;
    state.folders = {"data", "plugins", "plugins/new"};
    state.files["app.exe"] = {Bytes{1, 2, 3}, false};
    state.files["data/readme.txt"] = {Bytes{'r'}, true};
    put("stale.txt", "gone after");
    layDown(state, root);
    model.start(root);
    std::vector<CutState> again = model.cutStates();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(describe(again[0]), describe(state));
    EXPECT_TRUE(fs::is_directory(root + "/plugins/new"));
}

// One row of the matrix: a system and a mode.
struct MatrixRow {
    const char* name;
    bool windows9x;       // delete and rename instead of one-step replacement
    bool allOrNothing;    // displayFlags bit 1: one batch, rolled back on failure
};

std::ostream& operator<<(std::ostream& out, const MatrixRow& row) { return out << row.name; }

// The moment the matrix cuts at, and the states the model gives there.
struct CutPoint {
    FaultCall call;
    uint32_t ordinal;
    bool taken;
    size_t pending;
    std::vector<CutState> states;
};
CutPoint cutPoint;

void cutBeforeCall(FaultCall kind, uint32_t ordinal, const char*) {
    if (cutPoint.taken || kind != cutPoint.call || ordinal != cutPoint.ordinal) return;
    cutPoint.taken = true;
    cutPoint.pending = model.pendingOperations();
    cutPoint.states = model.cutStates();
}

// A state's fingerprint: names, sizes, hashes of the contents, attributes,
// folders. The run after a cut depends on nothing but the folder, so a
// state an earlier cut point gave is not run again.
std::string fingerprintOf(const CutState& state) {
    std::ostringstream key;
    for (const std::string& folder : state.folders) key << folder << "/|";
    for (const auto& [path, file] : state.files)
        key << path << ":" << file.contents.size() << ":"
            << std::hash<std::string>()(std::string(file.contents.begin(), file.contents.end()))
            << (file.readOnly ? "r" : "") << "|";
    return key.str();
}

const char* const FOREIGN_FILE = "lib.$$A";   // not the update's: never touched
const Bytes FOREIGN_CONTENTS = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};

struct PowerCutMatrix : ScenarioTest, ::testing::WithParamInterface<MatrixRow> {
    void installWithForeignFile() {
        installFresh();
        writeFile(app + "/" + FOREIGN_FILE, FOREIGN_CONTENTS);
    }

    // The mode's course before the scan: in all-or-nothing mode the flag, and
    // the recovery run explicitly so that what it leaves can be checked.
    std::function<void()> beforeScan(std::string* problems) {
        if (!GetParam().allOrNothing) return nullptr;
        return [this, problems] {
            updater.displayFlags |= DISPLAY_ALL_OR_NOTHING;
            recoverInterruptedRun();
            if (problems) *problems += allOrNothingProblems();
        };
    }

    // Every catalogued file old, or every one new.
    std::string allOrNothingProblems() {
        bool allOld = true, allNew = true;
        std::string files;
        for (const FileState& f : fileStates()) {
            allOld = allOld && f.isOld;
            allNew = allNew && f.isNew;
            files += " " + f.path + (f.isOld ? " old" : f.isNew ? " new" : " neither");
        }
        return allOld || allNew ? "" : "after the recovery a mix:" + files + "\n";
    }

    std::string foreignProblems() {
        std::string foreign = app + "/" + FOREIGN_FILE;
        if (!fs::exists(foreign) || readFile(foreign) != FOREIGN_CONTENTS) return "the foreign lib.$$A changed\n";
        return "";
    }

    // What is wrong after the run that follows the cut: a file not new, a
    // file left that is not the update's, the foreign or the moved file
    // changed.
    std::string problemsAfterSecondRun(const Outcome& second) {
        std::ostringstream problems;
        // Nothing to do when the recovery alone finished the update.
        if (!second.loaded || (second.result != 0 && second.result != SCAN_NOTHING_TO_DO))
            problems << "the second run ended with " << second.result << " " << second.messageArg << "\n";
        for (const FileState& f : fileStates())
            if (!f.isNew) problems << f.path << ": not new after the second run\n";
        for (const auto& item : fs::recursive_directory_iterator(app)) {
            if (!item.is_regular_file()) continue;
            std::string path = fs::relative(item.path(), app).string();
            std::string relative = windowsForm(path);
            if (!s.newFiles.count(relative) && path != FOREIGN_FILE) problems << path << ": left by the update\n";
        }
        problems << foreignProblems();
        if (readFile(moved + "/Old/moved.dll") != s.movedFiles.at("moved.dll")) problems << "the moved copy changed\n";
        return problems.str();
    }
};

TEST_P(PowerCutMatrix, APowerCutAtAnyMomentIsFinishedByTheNextRun) {
    const MatrixRow& row = GetParam();
    posixSystem.windows9x = row.windows9x;
    installWithForeignFile();
    Outcome clean = runUpdate(beforeScan(nullptr));
    ASSERT_EQ(clean.result, 0) << clean.messageArg;
    ASSERT_EQ(problemsAfterSecondRun(clean), "");
    PosixFaults counted = posixFaults;

    const FaultCall changing[] = {CALL_CREATE, CALL_WRITE,  CALL_RENAME, CALL_DELETE,
                                  CALL_ATTRIBUTES, CALL_FOLDER, CALL_FLUSH};
    size_t cutPoints = 0, states = 0, mostPending = 0;
    std::set<std::string> seen;
    std::vector<std::string> failures;
    for (FaultCall call : changing) {
        for (uint32_t at = 1; at <= counted.calls[call]; ++at) {
            std::string where = std::string("cut before ") + CALL_NAMES[call] + " #" + std::to_string(at);
            installWithForeignFile();
            posixFaults = PosixFaults();
            model.start(app);
            cutPoint = {call, at, false, 0, {}};
            posixFaults.afterCall = feedModel;
            posixFaults.beforeCall = cutBeforeCall;
            runUpdate(beforeScan(nullptr));
            posixFaults = PosixFaults();
            ASSERT_TRUE(cutPoint.taken) << where;
            ++cutPoints;
            mostPending = std::max(mostPending, cutPoint.pending);

            for (const CutState& state : cutPoint.states) {
                ++states;
                if (!seen.insert(fingerprintOf(state)).second) continue;
                layDown(state, app);
                std::string problems;
                if (!row.allOrNothing) problems += crashProblems();
                problems += foreignProblems();
                std::string before = problems.empty() ? "" : "as the cut left it:\n" + problems;
                problems.clear();
                Outcome second = runUpdate(beforeScan(&problems));
                problems += problemsAfterSecondRun(second);
                if (!before.empty() || !problems.empty())
                    failures.push_back(where + ", " + state.name + " (" + std::to_string(cutPoint.pending) +
                                       " pending):\n" + before + (problems.empty() ? "" : "then:\n" + problems));
            }
        }
    }
    std::ostringstream summary;
    summary << row.name << ": " << cutPoints << " cut points, " << states << " states, " << seen.size()
            << " of them different, each run again; " << failures.size() << " failing; at most " << mostPending
            << " operations pending at a cut";
    std::cout << summary.str() << "\n";
    RecordProperty("summary", summary.str());
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerCutMatrix,
                         ::testing::Values(MatrixRow{"NT", false, false}, MatrixRow{"NT_AllOrNothing", false, true},
                                           MatrixRow{"Win9x", true, false},
                                           MatrixRow{"Win9x_AllOrNothing", true, true}),
                         [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
