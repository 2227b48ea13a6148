// The source checks that CI runs over the tree, scripts/check-layers,
// scripts/check-mutex, scripts/check-archmap and scripts/check-unity, run here over small trees of their own: each bad tree
// must fail with a message that says what to change, each good one pass.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TFiles = std::vector<std::pair<std::string, std::string>>;

// One small tree and the verdict the check must give on it. Files pairs each path, relative to the
// tree's root, with the whole text of that file.
struct TCase {
  const char* Name;
  TFiles Files;
  // True asks for exit code 0, false for exactly 1, so a check that could not be started (the
  // shell's 127, say) does not pass for a refusal.
  bool Passes;
  // Python also exits with 1 on an uncaught exception, so for a bad tree this text is what tells a
  // reported finding from a crash. It is matched as a plain substring, not a pattern.
  const char* Says;  // a part of the output
};

// Gives each test a scratch directory of its own, which Run empties and fills anew for every case.
class SourceChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, the test's name keeps tests
    // of one process apart. Process 4711 would get
    // qv-source-checks-4711-LayersHoldEachFolderToItsOwnEdges.
    root_ = fs::temp_directory_path() /
            ("qv-source-checks-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a killed run may have left a directory of this name.
    // Removing a path that does not exist is no error.
    fs::remove_all(root_);
  }
  // Runs after a failed test too, so the tree is gone by then; the check's output survives only in
  // the failure message.
  void TearDown() override { fs::remove_all(root_); }

  // Runs the check over a tree of these files; its exit code, its output in out.
  int Run(const std::string& check, const TFiles& files, std::string& out) {
    // Nothing of the case before may stay: a leftover source or table row could change this case's
    // verdict.
    fs::remove_all(root_);
    for (const auto& [rel, text] : files) {
      fs::path p = root_ / rel;
      // An ofstream creates the file but not its folders, and would fail silently without them.
      fs::create_directories(p.parent_path());
      // The temporary stream closes at the end of this statement, so the text is written out
      // before the check starts. A path listed twice keeps the later text.
      std::ofstream(p) << text;
    }
    // With an empty list the loop made no directory, and the shell could not open the log below.
    fs::create_directories(root_);
    // The log lies at the top of the tree, beside the folders src, tests, docs and build that the
    // cases fill, and goes away with them.
    const fs::path log = root_ / "check.out";
    // The quotes keep a path with spaces in one piece. Standard error is joined after standard
    // output is redirected, so both land in the log and a message is found whichever stream it
    // went to.
    const std::string cmd = "python3 '" + std::string(QV_SOURCE_DIR) + "/scripts/" + check + "' --root '" +
                            root_.string() + "' > '" + log.string() + "' 2>&1";
    // Waits for the check to end. The result is a wait status, not the exit code: on Linux an exit
    // with 1 arrives here as 256.
    const int status = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    out = text.str();
    // The exit code has a meaning only after a normal exit. A check killed by a signal gives -1,
    // which matches neither expected code, so its case fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the cases in order, each in a fresh tree. The checks on the result are EXPECTs, so one
  // bad case does not hide those after it.
  void Expect(const std::string& check, const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
      // Puts the case's name into each failure reported below, since all cases share the same two
      // lines.
      SCOPED_TRACE(c.Name);
      std::string out;
      const int rc = Run(check, c.Files, out);
      EXPECT_EQ(rc, c.Passes ? 0 : 1) << out;
      EXPECT_NE(out.find(c.Says), std::string::npos) << out;
    }
  }

  // Set by SetUp before any Run. It is deleted with all it holds again and again, so it must only
  // ever name a directory made for this test.
  fs::path root_;
};

// low <- mid <- top, each folder including the one below it only.
TFiles Layers(const std::string& list, TFiles more = {}) {
  // The list is a parameter while the sources stay the same, so a case can break either side: the
  // list against these includes, or added files against the list.
  TFiles f = {{"src/layers.txt", list},
              {"src/low/low.h", "#pragma once\n"},
              {"src/mid/mid.h", "#pragma once\n#include \"low/low.h\"\n"},
              {"src/top/top.cpp", "#include \"mid/mid.h\"\n"}};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}
// Each line names a folder and, after the colon, the folders it may include directly. Here top
// reaches low through mid but may not include it itself.
const char* const kChain = "low:\nmid: low\ntop: mid\n";

// A test folder may include whatever its subject reaches, so tests/top may use low, while src/top
// may not. In the looping list, up.cpp gives the edge from low to top a user, so that edge is not
// also an unused one. In the last case the headers alone do not loop: b.cpp includes a.h, and a
// header and source of one name count as one module, which closes the circle.
TEST_F(SourceChecks, LayersHoldEachFolderToItsOwnEdges) {
  Expect("check-layers",
         {
             {"the real edges", Layers(kChain), true, "hold to src/layers.txt"},
             {"a test reaches what its subject stands on",
              Layers(kChain, {{"tests/top/top_test.cpp", "#include \"low/low.h\"\n#include \"top/top.cpp\"\n"}}), true,
              "hold to src/layers.txt"},
             {"a folder listed by a listed folder is not a right",
              Layers(kChain, {{"src/top/more.cpp", "#include \"low/low.h\"\n"}}), false,
              "top may not include low/low.h: add low to the line 'top:'"},
             {"an edge no file uses", Layers("low:\nmid: low\ntop: mid low\n"), false,
              "top lists low, but no file of top includes it: remove low from the line 'top:'"},
             {"a folder without a line", Layers(kChain, {{"src/side/side.h", "#pragma once\n"}}), false,
              "src/side: no line in src/layers.txt"},
             {"a list that loops", Layers("low: top\nmid: low\ntop: mid\n", {{"src/low/up.cpp", "#include \"top/top.cpp\"\n"}}),
              false, "src/layers.txt loops"},
             {"modules that include each other",
              Layers(kChain, {{"src/mid/a.h", "#pragma once\n#include \"mid/b.h\"\n"},
                              {"src/mid/b.h", "#pragma once\n"},
                              {"src/mid/b.cpp", "#include \"mid/a.h\"\n"}}),
              false, "include cycle between modules: src/mid/a, src/mid/b"},
         });
}

TFiles OneFile(const std::string& text) { return {{"src/low/low.cpp", text}}; }

TEST_F(SourceChecks, MutexNeedsEveryLockToGuardSomething) {
  Expect("check-mutex",
         {
             {"a member guarding a field",
              OneFile("struct A {\n  platform::TMutex FLock;\n  int FCount GUARDED_BY(FLock) = 0;\n};\n"), true, ""},
             {"a global and a function's static",
              OneFile("namespace {\nplatform::TMutex gLock;\n}\nint gN GUARDED_BY(gLock);\n"
                      "void F() {\n  static platform::TRecursiveMutex m;\n  static int n PT_GUARDED_BY(m);\n}\n"),
              true, ""},
             {"a lock that only serialises, with its reason",
              OneFile("struct A {\n  platform::TMutex FLoad;  // lock-only: the loader is not reentrant\n};\n"), true,
              ""},
             {"a lock guarding nothing", OneFile("struct A {\n  mutable platform::TSharedMutex FLock;\n  int FCount;\n};\n"),
              false, "src/low/low.cpp:2: lock FLock guards nothing the analysis sees"},
             {"the mark without a reason", OneFile("struct A {\n  platform::TMutex FLoad;  // lock-only:\n};\n"), false,
              "lock FLoad guards nothing"},
             {"a field of another class guarded by a lock of the same name",
              OneFile("struct A {\n  platform::TMutex Lock;\n  int N = 0;\n};\n"
                      "struct B {\n  platform::TMutex Lock;\n  int M GUARDED_BY(Lock) = 0;\n};\n"),
              false, "src/low/low.cpp:2: lock Lock guards nothing"},
             {"a guard named in a comment only",
              OneFile("struct A {\n  platform::TMutex FLock;\n  int FCount;  // GUARDED_BY(FLock)\n};\n"), false,
              "lock FLock guards nothing"},
             {"a class on one line", OneFile("struct A { platform::TMutex L; };\n"), false,
              "src/low/low.cpp:1: lock L guards nothing"},
             {"a plain std mutex", OneFile("#include <mutex>\nstd::mutex m;\n"), false, "plain std::mutex"},
         });
}

// A tree of two source folders (one of them with a folder of data only) and
// the folder table of docs/architecture.md with these rows.
TFiles ArchMap(const std::string& rows, TFiles more = {}) {
  // The sql folder holds data only and needs no row, while src/top counts through its
  // CMakeLists.txt alone. The src/gone row stands under the next heading and must not be read as
  // part of the table. Threads reaches the document by its index, 3, so the order of these four
  // entries matters.
  TFiles f = {{"src/low/low.h", "#pragma once\n"},
              {"src/low/sql/base.sql", "CREATE TABLE t (a);\n"},
              {"src/top/CMakeLists.txt", "qv_subsystem(NAME top)\n"},
              {"docs/architecture.md", "# Architecture\n\n## The folders\n\n| Folder | Library | What |\n|---|---|---|\n" +
                                           rows + "\n## Next\n\n| `src/gone` | mentioned outside the table |\n"}};
  // Added at the end, which keeps the document at index 3.
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

// The passing case expects a count of 2: taking src/low/sql for a source folder would make it 3. A
// row covers its own folder only, so src/low/inner needs one although src/low has its own. The row
// written as src/old/ is reported without its slash.
TEST_F(SourceChecks, ArchMapNeedsARowForEverySourceFolder) {
  const std::string both = "| `src/low` | `qv_low` | low |\n| `src/top` | `qv_top` | top |\n";
  Expect("check-archmap",
         {
             {"every folder has its row", ArchMap(both), true, "the 2 folders of src/ have their rows"},
             {"a folder without a row", ArchMap("| `src/low` | `qv_low` | low |\n"), false,
              "src/top: no row in docs/architecture.md"},
             {"a new folder of sources", ArchMap(both, {{"src/low/inner/inner.cpp", "int F() { return 0; }\n"}}), false,
              "src/low/inner: no row"},
             {"a row for a folder that went", ArchMap(both + "| `src/old/` | `qv_old` | old |\n"), false,
              "a row for src/old, which holds no sources"},
         });
}

// The threads table beside the folder table: one file that starts a thread.
TFiles Threads(const std::string& rows, const std::string& starter = "void S() { std::thread([] {}).detach(); }\n") {
  TFiles f = ArchMap("| `src/low` | `qv_low` | low |\n| `src/top` | `qv_top` | top |\n",
                     {{"src/low/worker.cpp", starter}, {"src/top/top.cpp", "int T() { return 0; }\n"}});
  // Puts the threads section ahead of the folder table. The right side is built in full before the
  // assignment, so the old text is still there to be appended.
  f[3].second = "# Architecture\n\n### The threads\n\n| Thread | Started in | By | Owns | Hands over |\n|---|---|---|---|---|\n" +
                rows + "\n" + f[3].second;
  return f;
}

// The table and the sources are held to each other both ways: a starter needs a row, and a row
// needs a file that starts a thread. The counts in the passing cases, 1 and 0, show that the
// starter was seen and that the name in a comment was not.
TEST_F(SourceChecks, ArchMapHoldsTheThreadsTableToThePlacesThatStartThreads) {
  const std::string row = "| Worker | `src/low/worker.cpp` | S | work | none |\n";
  Expect("check-archmap",
         {
             {"the starter has its row", Threads(row), true, "the 1 files that start threads theirs"},
             {"a starter without a row", Threads(""), false,
              "src/low/worker.cpp: starts a thread, but the threads table"},
             {"a platform thread started with a function in place",
              Threads("", "void S() { platform::StartThread([] {}); }\n"), false, "src/low/worker.cpp: starts a thread"},
             {"a row for a file that starts none", Threads(row + "| Old | `src/top/top.cpp` | T | - | - |\n"), false,
              "the threads table names src/top/top.cpp, which starts no thread"},
             {"a thread named in a comment only", Threads("", "// std::thread(Work) once ran here\nvoid S() {}\n"), true,
              "the 0 files that start threads"},
         });
}

// Two libraries as CMake links them: top's line lists low.
TFiles Links(const std::string& topDeps) {
  // topDeps is pasted into top's call as it stands, so "DEPS mid" gives qv_subsystem(NAME top DEPS
  // mid), and a case can also leave DEPS out.
  return Layers("low:\nmid: low\ntop: mid\n",
                {{"src/low/CMakeLists.txt", "qv_subsystem(NAME low)\n"},
                 {"src/mid/CMakeLists.txt", "qv_subsystem(NAME mid DEPS low)\n"},
                 {"src/top/CMakeLists.txt", "qv_subsystem(NAME top " + topDeps + ")\n"}});
}

// Links are held less tightly than includes: top may link low because mid reaches it, though it
// may not include it. What its line lists must be linked, and side is refused because no line
// leads there.
TEST_F(SourceChecks, LayersHoldEachLibrarysLinksToItsLine) {
  Expect("check-layers",
         {
             {"the line's folder linked", Links("DEPS mid"), true, "hold to src/layers.txt"},
             {"a folder the line reaches, linked too", Links("DEPS mid low"), true, "hold to src/layers.txt"},
             {"a folder of the line not linked", Links("LIBS z"), false,
              "qv_top does not link mid, which its line of src/layers.txt lists"},
             {"a folder linked that the line does not reach", Links("DEPS mid side"), false,
              "qv_top links side, which its line of src/layers.txt neither lists nor reaches"},
         });
}

// Two batches of a library, as the build generates them: a.cpp and b.cpp
// compiled as one object, c.cpp in the next.
TFiles Batches(const std::string& a, const std::string& b, const std::string& c = "int C() { return 0; }\n") {
  // The four steps up lead from build/src/low/unity back to the root of the tree. These generated
  // files alone say which sources share a batch: a.cpp with b.cpp, and c.cpp by itself.
  return {{"src/low/a.cpp", a},
          {"src/low/b.cpp", b},
          {"src/low/c.cpp", c},
          {"build/src/low/unity/qv_low_1.cpp", "#include \"../../../../src/low/a.cpp\"\n#include \"../../../../src/low/b.cpp\"\n"},
          {"build/src/low/unity/qv_low_2.cpp", "#include \"../../../../src/low/c.cpp\"\n"}};
}

TEST_F(SourceChecks, UnityFindsFileLocalNamesOneSourceOfABatchWouldTakeFromAnother) {
  // Without ctags on the machine the test is reported as skipped, not as failed; the macro also
  // returns from the test here.
  if (std::system("command -v ctags > /dev/null 2>&1") != 0) GTEST_SKIP() << "universal-ctags is not installed";
  const std::string helper = "namespace qv {\nnamespace {\nint Width(long v) { return 1; }\n}  // namespace\n}\n";
  // A clash needs a file-local name of one source that another source of the same batch uses
  // unqualified. So t.Width(), u->Width() and TBox::Width() pass, as do a helper inside a named
  // namespace and one in c.cpp, which is compiled apart. A macro is held to the same rule until
  // its #undef, and a using-directive is refused only at namespace scope, where it would stay in
  // force for the next source.
  Expect("check-unity",
         {
             {"a helper another source of the batch calls by name",
              Batches(helper, "namespace qv {\nint Width(int v);\nint F() { return Width(3); }\n}\n"), false,
              "src/low/a.cpp: file-local function Width is also a name in src/low/b.cpp"},
             {"a static helper", Batches("static int Width(long v) { return 1; }\n", "int F() { return Width(3); }\n"),
              false, "file-local function Width"},
             {"the other source names it only as a member",
              Batches(helper, "namespace qv {\nint F(T& t, U* u) { return t.Width() + u->Width() + TBox::Width(); }\n}\n"),
              true, "0 file-local names"},
             {"a helper in a namespace of its file's own",
              Batches("namespace qv {\nnamespace {\nnamespace a {\nint Width(long v) { return 1; }\n}\n}\n}\n",
                      "int F() { return Width(3); }\n"),
              true, "0 file-local names"},
             {"the same helper in a source of another batch",
              Batches("int A() { return 0; }\n", "int B() { return 0; }\n", helper + "int F() { return Width(3); }\n"),
              true, "0 file-local names"},
             {"a macro the next source uses", Batches("#define WIDE(x) (x * 2)\n", "int F() { return WIDE(3); }\n"), false,
              "file-local macro WIDE"},
             {"a macro undefined at the end", Batches("#define WIDE(x) (x * 2)\nint A() { return WIDE(1); }\n#undef WIDE\n",
                                                      "int F() { return WIDE(3); }\n"),
              true, "0 file-local names"},
             {"a using-directive at namespace scope",
              Batches("namespace qv {\nusing namespace udbconst;\n}\n", "int F() { return 0; }\n"), false,
              "\"using namespace udbconst\" at namespace scope"},
             {"a using-directive inside a function",
              Batches("int A() {\n  using namespace udbconst;\n  return kA;\n}\n", "int F() { return 0; }\n"), true,
              "0 file-local names"},
         });
}

}  // namespace
