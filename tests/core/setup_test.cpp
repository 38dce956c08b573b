#include "core/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "base/build.h"
#include "fixtures/page.h"
#include "fixtures/pids.h"
#include "fixtures/scratch.h"

namespace orvix {
namespace {

using orvix::testing::Scratch;
using orvix::testing::StandIn;
using namespace std::chrono_literals;

using testing::ask;
using testing::Page;

// The message goes through the JSON encoder, so characters it escapes, such as <, look the same
// here as in the reply. Replies are compared byte for byte, including the line end.
std::string refusal(const std::string& message) {
  return "{\"error\":" + json::encode(json::Record(message)) + ",\"why\":\"\"}\n";
}

// A file server stand-in that tells which path reached it.
http::Handler files() {
  // The path is echoed in the body, so a test can tell a request that fell through from one that a
  // setup route answered.
  return [](http::Request& req, http::Response& res) {
    res.writeHeader(200);
    res.write("file " + req.path);
  };
}

// A helper that writes its arguments, each followed by '|', to a file, then
// does the rest.
std::string recorder(const Scratch& dir, const StandIn& rest = {}) {
  // The arguments are written before the rest runs, so they are on record even when the helper
  // then fails. The first text is the shell form, the second the same behaviour as steps.
  return dir.child("helper", {"printf '%s|' \"$@\" > '" + (dir / "args") + "'\n" + rest.sh,
                              "args " + (dir / "args") + "\n" + rest.steps});
}

// No process is involved: the lines go straight to line(). The stored state is encoded rather than
// the copy from state(), which is why the expected serial is 0.
std::string folded(const std::vector<std::string>& lines) {
  orvix::Setup s;
  for (const auto& l : lines) s.line(l);
  return json::encode(record(s.st));
}

// The state is the complete JSON text, so the order of its keys and the keys that are left out
// count as well.
struct FoldCase {
  const char* name;
  std::vector<std::string> lines;
  std::string state;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name rather than the
// bytes of the struct. The other case types below do the same.
void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(SetupFold, GivesTheState) {
  EXPECT_EQ(folded(GetParam().lines), GetParam().state);
}

// While nothing was reported, steps and said are null and not empty lists, and the keys error and
// gui_error do not appear at all.
const std::string untouched =
    R"({"serial":0,"running":false,"steps":null,"of":0,"done":false,"code":"","classic":"","said":null})";

// A step is added only if it is the next one. In the first case step 3 comes when one step is
// known and is dropped, then step 2 is appended and brings its count of 4. For a known step only
// the state changes. A code that is not null makes it a code line, which sets code, classic and
// gui_error anew, even to nothing, and ignores step keys. An object without known keys changes
// nothing, and neither does null; lines that are not JSON objects or have a known key of the wrong
// type are kept as said text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupFold,
    ::testing::Values(
        FoldCase{
            "StepsOutOfOrder",
            {R"({"step":1,"of":3,"what":"Fetch","state":"run"})", R"({"step":1,"state":"done"})",
             R"({"step":3,"of":3,"what":"Start","state":"run"})",
             R"({"step":2,"of":4,"what":"Write","state":"run"})"},
            R"({"serial":0,"running":false,"steps":[{"what":"Fetch","state":"done"},)"
            R"({"what":"Write","state":"run"}],"of":4,"done":false,"code":"","classic":"",)"
            R"("said":null})"},
        FoldCase{"UpdateKeepsWhatAndOf",
                 {R"({"step":1,"of":3,"what":"A","state":"run"})",
                  R"({"step":1,"of":9,"what":"B","state":"working hard"})"},
                 R"({"serial":0,"running":false,"steps":[{"what":"A","state":"working hard"}],)"
                 R"("of":3,"done":false,"code":"","classic":"","said":null})"},
        FoldCase{"StepsOutsideTheCountIgnored",
                 {R"({"step":0,"of":2,"what":"x","state":"run"})",
                  R"({"step":-1,"of":2,"what":"x","state":"run"})",
                  R"({"of":2,"what":"x","state":"run"})",
                  R"({"step":2,"of":2,"what":"x","state":"run"})"},
                 untouched},
        FoldCase{"CodeLine",
                 {R"({"code":"ABCD-1234","classic":"node-7","gui_error":"no tray"})"},
                 R"({"serial":0,"running":false,"steps":null,"of":0,"done":false,)"
                 R"("code":"ABCD-1234","classic":"node-7","gui_error":"no tray","said":null})"},
        FoldCase{"CodeLineReplacesEarlierValuesEvenWithNothing",
                 {R"({"code":"A","classic":"node-7","gui_error":"no tray"})", R"({"code":""})"},
                 untouched},
        FoldCase{"CodeLineIgnoresItsStepKeys",
                 {R"({"step":1,"of":2,"what":"a","state":"run","code":"C"})"},
                 R"({"serial":0,"running":false,"steps":null,"of":0,"done":false,)"
                 R"("code":"C","classic":"","said":null})"},
        FoldCase{"NullCodeMakesAStepLine",
                 {R"({"step":1,"of":2,"what":"a","state":"run","code":null})"},
                 R"({"serial":0,"running":false,"steps":[{"what":"a","state":"run"}],"of":2,)"
                 R"("done":false,"code":"","classic":"","said":null})"},
        FoldCase{"NullAndUnknownObjectsChangeNothing",
                 {"null", "{}", R"({"other":[1,2]})", " { } "},
                 untouched},
        FoldCase{
            "WrongTypesAreSaidText",
            {R"({"step":"1","what":"a"})", R"({"step":1.5})", R"({"code":5})", R"({"what":true})",
             R"({"classic":[]})", "[1]", R"("text")", "42", "not json", R"({"step":1} tail)"},
            R"({"serial":0,"running":false,"steps":null,"of":0,"done":false,"code":"",)"
            R"("classic":"","said":["{\"step\":\"1\",\"what\":\"a\"}","{\"step\":1.5}",)"
            R"("{\"code\":5}","{\"what\":true}","{\"classic\":[]}","[1]","\"text\"","42",)"
            R"("not json","{\"step\":1} tail"]})"},
        FoldCase{"SaidTextTrimmedAndBlankLinesDropped",
                 {"  hello \t", "", "   ", "\tbye", "x<y & z>w"},
                 R"({"serial":0,"running":false,"steps":null,"of":0,"done":false,"code":"",)"
                 R"("classic":"","said":["hello","bye","x\u003cy \u0026 z\u003ew"]})"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SetupFold, KeepsAHundredSaidLines) {
  orvix::Setup s;
  for (int i = 1; i <= 101; i++) s.line("line " + std::to_string(i));
  ASSERT_EQ(s.st.Said.size(), 100u);
  EXPECT_EQ(s.st.Said.front(), "line 1");
  EXPECT_EQ(s.st.Said.back(), "line 100");
}

// The route serves the copy made by state(), so the real build serial is in it although no run has
// taken place.
TEST(SetupState, BeforeAnyRunIsServedEmpty) {
  orvix::Setup s;
  auto h = s.routes(files());
  auto p = ask(h, "GET", "/api/setup");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.type, "application/json");
  EXPECT_EQ(p.body, "{\"serial\":" + std::to_string(build::serial()) +
                        R"(,"running":false,"steps":null,"of":0,"done":false,"code":"",)"
                        R"("classic":"","said":null})"
                        "\n");
}

TEST(SetupState, TheCopySharesNothingWithTheStoredState) {
  orvix::Setup s;
  s.line(R"({"step":1,"of":1,"what":"a","state":"run"})");
  s.line("said");
  // Taken between the two rounds of lines. If the copy shared its lists with the stored state,
  // step 2 and the second text would show up in it.
  auto copy = s.state();
  s.line(R"({"step":2,"of":2,"what":"b","state":"run"})");
  s.line("more");
  EXPECT_EQ(copy.Steps.size(), 1u);
  EXPECT_EQ(copy.Said.size(), 1u);
  // The serial is filled in on the copy only; the stored state keeps 0.
  EXPECT_EQ(copy.Serial, build::serial());
  EXPECT_EQ(s.st.Serial, 0);
}

// An empty error means that the run ended well.
struct EndCase {
  const char* name;
  StandIn body;
  std::string error;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupRunEnd : public ::testing::TestWithParam<EndCase> {};

// start() only says whether the run was taken. How it ended is known after wait(), and done is set
// for failed runs as well, so success shows only in the empty error.
TEST_P(SetupRunEnd, IsRecorded) {
  Scratch dir;
  orvix::Setup s(dir.child("helper", GetParam().body));
  ASSERT_TRUE(s.start({"--install"}));
  s.wait();
  auto st = s.state();
  EXPECT_FALSE(st.Running);
  EXPECT_TRUE(st.Done);
  EXPECT_EQ(st.Error, GetParam().error);
}

// The error is the last line of error output that is not blank, trimmed and without a leading
// "orvix-helper: ". From "first", "disk full" and blank lines comes "disk full". The blank after
// the colon belongs to the prefix, so a line without it stays whole. If no such line exists, the
// exit status is told instead. Exit status 0 leaves the error empty whatever was printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRunEnd,
    ::testing::Values(
        EndCase{"ExitZero",
                {"echo 'orvix-helper: only a warning' >&2; exit 0",
                 "err orvix-helper: only a warning\\n\nexit 0"},
                ""},
        EndCase{"PrefixRemovedFromTheLastErrorLine",
                {"echo 'orvix-helper: first' >&2; echo 'orvix-helper: disk full' >&2; "
                 "printf ' \\n\\n' >&2; exit 1",
                 "err orvix-helper: first\\n\nerr orvix-helper: disk full\\n\nerr  \\n\\n\nexit 1"},
                "disk full"},
        EndCase{
            "LineWithoutTheBlankStaysWhole",
            {"echo 'orvix-helper:disk full' >&2; exit 2", "err orvix-helper:disk full\\n\nexit 2"},
            "orvix-helper:disk full"},
        EndCase{"UnprefixedLineWhole",
                {"echo '  no space left  ' >&2; exit 1", "err   no space left  \\n\nexit 1"},
                "no space left"},
        EndCase{"NoErrorOutputGivesTheExitStatus", {"exit 1", "exit 1"}, "exit status 1"},
        EndCase{"BlankErrorOutputGivesTheExitStatus",
                {"printf ' \\n\\t\\n' >&2; exit 3", "err  \\n\\t\\n\nexit 3"},
                "exit status 3"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SetupRun, FoldsWhatTheHelperPrints) {
  Scratch dir;
  // The output mixes what a reader of lines has to cope with: a line ending in \r\n, plain text
  // between JSON lines, two lines in one write, and a last line with no line end, whose code must
  // still reach the state.
  orvix::Setup s(dir.child("helper", {R"(printf '{"step":1,"of":2,"what":"Fetch","state":"run"}\r\n'
printf 'Fetching the node\n'
printf '{"step":1,"state":"done"}\n{"step":2,"of":2,"what":"Start","state":"done"}\n'
printf '{"code":"K-1","classic":"","gui_error":"no tray"}')",
                                      R"(out {"step":1,"of":2,"what":"Fetch","state":"run"}\r\n
out Fetching the node\n
out {"step":1,"state":"done"}\n{"step":2,"of":2,"what":"Start","state":"done"}\n
out {"code":"K-1","classic":"","gui_error":"no tray"})"}));
  ASSERT_TRUE(s.start({"--install", "--json"}));
  s.wait();
  auto st = s.state();
  EXPECT_EQ(json::encode(record(st)),
            "{\"serial\":" + std::to_string(build::serial()) +
                R"(,"running":false,"steps":[{"what":"Fetch","state":"done"},)"
                R"({"what":"Start","state":"done"}],"of":2,"done":true,"code":"K-1",)"
                R"("classic":"","gui_error":"no tray","said":["Fetching the node"]})");
}

// A program that is not there does not make start() return false. The run is taken and fails, so
// the page learns of it from the state as with any other failure.
TEST(SetupRun, AHelperThatCannotStartFails) {
  Scratch dir;
  orvix::Setup s(dir / "absent");
  ASSERT_TRUE(s.start({"--install"}));
  s.wait();
  auto st = s.state();
  EXPECT_TRUE(st.Done);
  EXPECT_EQ(st.Error.rfind("start " + (dir / "absent") + ": ", 0), 0u) << st.Error;
}

// The helpers sleep far longer than the limits, so the test can go on only if they are killed.
TEST(SetupRun, AHelperPastItsLimitIsKilled) {
  Scratch dir;
  orvix::Setup s(dir.child("helper", {"echo 'orvix-helper: still copying' >&2; sleep 1000",
                                      "err orvix-helper: still copying\\n\nsleep 100000"}));
  s.runLimit = Scratch::startUp;
  ASSERT_TRUE(s.start({"--install"}));
  s.wait();
  EXPECT_EQ(s.state().Error, "still copying");

  // With no error output to quote, the state tells of the time limit instead.
  orvix::Setup silent(dir.child("quiet", {"sleep 1000", "sleep 100000"}));
  silent.runLimit = 200ms;
  ASSERT_TRUE(silent.start({"--install"}));
  silent.wait();
  EXPECT_EQ(silent.state().Error, "killed at the time limit");
}

// The service inherits the helper's output and keeps it open after the helper has ended. Waiting
// for the end of the output would therefore last as long as the service does, so the run has to
// end with the helper's own exit.
TEST(SetupRun, EndsWhenTheHelperExitsThoughAServiceItStartedRuns) {
  Scratch dir;
  auto pidFile = dir / "pid";
  dir.child("service", {"", "pid " + pidFile + "\nsleep 100000"});
  orvix::Setup s(dir.child("helper", {R"(echo '{"step":1,"of":1,"what":"Start","state":"done"}'
sleep 40 &
echo $! > ')" + pidFile + R"('
printf '{"code":"K-1"}')",
                                      R"(out {"step":1,"of":1,"what":"Start","state":"done"}\n
start service
out {"code":"K-1"})"}));
  // Shorter than the service's life. Had the run waited for the service, it would have been killed
  // at the limit and the error would not be empty.
  s.runLimit = 5s;
  ASSERT_TRUE(s.start({"--install", "--json"}));
  s.wait();
  auto st = s.state();
  EXPECT_EQ(st.Error, "");
  // Printed last and without a line end, so this shows that output written just before the exit is
  // not lost.
  EXPECT_EQ(st.Code, "K-1");
  ASSERT_EQ(st.Steps.size(), 1u);
  long service = testing::pidIn(pidFile);
  ASSERT_NE(service, 0);
  EXPECT_TRUE(testing::running(service)) << "the service the helper started is left running";
  // The run leaves the service alone, so the test has to end it.
  testing::end(service);
}

TEST(SetupRun, StartsOnlyWhenIdleOrAfterAFailure) {
  Scratch dir;
  auto go = dir.gate("go");
  // The helper waits at the gate, prints its first argument and exits with its second: {"a", "1"}
  // gives the text "run a" and exit status 1. The same gate is used again for the next run.
  orvix::Setup s(dir.child("helper", {"read x < '" + go + "'; echo \"run $1\"; exit $2",
                                      "wait " + go + "\nout run \narg 1\nout \\n\nexitarg 2"}));

  ASSERT_TRUE(s.start({"a", "1"}));
  EXPECT_TRUE(s.busy());
  // Refused while the helper is held at the gate. The refused call must leave the run as it was,
  // and "run a" as the only text afterwards shows that it did.
  EXPECT_FALSE(s.start({"b", "0"}));
  auto during = s.state();
  EXPECT_TRUE(during.Running);
  EXPECT_FALSE(during.Done);
  Scratch::open(go);
  s.wait();
  auto failed = s.state();
  EXPECT_FALSE(failed.Running);
  EXPECT_TRUE(failed.Done);
  EXPECT_EQ(failed.Error, "exit status 1");
  EXPECT_EQ(failed.Said, std::vector<std::string>{"run a"});

  // A failed run may be tried again. The new run begins with a clean state, so neither the old
  // error nor the old text is seen while it waits at the gate.
  ASSERT_TRUE(s.start({"c", "0"}));
  auto fresh = s.state();
  EXPECT_TRUE(fresh.Running);
  EXPECT_FALSE(fresh.Done);
  EXPECT_TRUE(fresh.Error.empty());
  EXPECT_TRUE(fresh.Said.empty());
  Scratch::open(go);
  s.wait();
  EXPECT_EQ(s.state().Said, std::vector<std::string>{"run c"});
  EXPECT_TRUE(s.state().Error.empty());

  // After a success the object takes no further run, and the refused start does not make it busy.
  EXPECT_FALSE(s.start({"d", "0"}));
  EXPECT_FALSE(s.busy());
}

struct ArgsCase {
  const char* name;
  std::string data;
  std::string capacity;
  std::vector<std::string> args;  // empty: refused
  std::string refusal;
};

void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupInstallArgs : public ::testing::TestWithParam<ArgsCase> {};

// The folder is checked before the capacity, so when both are wrong the folder's message is given.
// Without either, the only argument is --install.
TEST_P(SetupInstallArgs, CheckFolderThenCapacity) {
  auto got = installArgs(GetParam().data, GetParam().capacity);
  if (GetParam().args.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text, GetParam().refusal);
  } else {
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got.value(), GetParam().args);
  }
}

const std::string folderNo = "not a folder Windows can use";
const std::string spaceNo = "space to offer: a number in GB or TB, like 1 TB or 2 TB";

// Lengths are counted in bytes, not letters: 80 plain and 80 two-byte letters make 240 bytes and
// pass, while one more x makes 241 and is refused, although that is only 161 letters.
std::vector<ArgsCase> argsCases() {
  std::string wide(80, 'x');  // 80 bytes and 80 two-byte letters: 240 bytes
  for (int i = 0; i < 80; i++) wide += "\xc3\xa9";
  std::vector<ArgsCase> c{
      {"Neither", "", "", {"--install"}, ""},
      {"FolderWithBlanks", "D:\\node data", "", {"--install", "--data=D:\\node data"}, ""},
      {"Both", "/srv/node", "2TB", {"--install", "--data=/srv/node", "--capacity=2TB"}, ""},
      {"Folder240Bytes",
       std::string(240, 'a'),
       "",
       {"--install", "--data=" + std::string(240, 'a')},
       ""},
      {"Folder241Bytes", std::string(241, 'a'), "", {}, folderNo},
      {"Folder240BytesOfUtf8", wide, "", {"--install", "--data=" + wide}, ""},
      {"Folder241BytesOfUtf8", wide + "x", "", {}, folderNo},
      {"BothWrongGivesTheFolderMessage", "a?b", "1 TB", {}, folderNo},
  };
  // The length is given because the list begins with a null, which would otherwise end it. Each of
  // the nine characters gets a case of its own.
  const std::string bad("\0\r\n\"<>|?*", 9);
  for (char ch : bad) {
    c.push_back({"FolderWithCharacter", std::string("D:\\a") + ch + "b", "", {}, folderNo});
  }
  // Only the form is checked, so 0GB passes. Up to six digits may be followed by a point with one
  // to three more, then GB or TB in capitals: 999999GB and 1.123TB pass, 1234567GB and 1.2345TB do
  // not. The whole text must fit, so a blank or a line end on either side is refused.
  for (const char* ok : {"1000GB", "1.5TB", "999999GB", "0GB", "1.123TB"})
    c.push_back({"CapacityAccepted", "", ok, {"--install", std::string("--capacity=") + ok}, ""});
  for (const char* no : {"1 TB", "1,5TB", "1000gb", "1234567GB", "1.2345TB", "1000", "1.TB", ".5TB",
                         "1TB\n", " 1TB", "TB", "1tB", "1TB1"})
    c.push_back({"CapacityRefused", "", no, {}, spaceNo});
  return c;
}

// GoogleTest needs unique names, and the loops above reuse theirs, so the index is added.
INSTANTIATE_TEST_SUITE_P(Cases, SetupInstallArgs, ::testing::ValuesIn(argsCases()),
                         [](const auto& test) {
                           return std::string(test.param.name) + std::to_string(test.index);
                         });

struct PlanCase {
  const char* name;
  std::string target;
  StandIn body;  // what the helper does after it recorded its arguments
  int status;
  std::string reply;
  std::string args;  // as the helper got them; empty: not run
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupPlan : public ::testing::TestWithParam<PlanCase> {};

// The arguments are read once the reply is there, when the helper has already run to its end. For
// a refused request the file is missing and reads as empty, which shows that no helper was
// started.
TEST_P(SetupPlan, Answers) {
  Scratch dir;
  orvix::Setup s(recorder(dir, GetParam().body));
  auto p = ask(s.routes(files()), "GET", GetParam().target);
  EXPECT_EQ(p.status, GetParam().status);
  EXPECT_EQ(p.body, GetParam().reply);
  EXPECT_EQ(p.type, "application/json");
  EXPECT_EQ(Scratch::read(dir / "args"), GetParam().args);
}

// In a query the first of two data values counts, + stands for a blank, and the folder is passed
// before the capacity whatever their order. The install plan must be a single JSON value and is
// then passed on byte for byte, otherwise the reply is 502. The removal plan is passed on unread,
// even when empty. A failing helper gives 400 for the install plan but 502 for the removal plan.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupPlan,
    ::testing::Values(
        PlanCase{"WithoutQuery",
                 "/api/setup/plan",
                 {R"(printf ' {"data":"/srv","free":1}\n')", R"(out  {"data":"/srv","free":1}\n)"},
                 200,
                 " {\"data\":\"/srv\",\"free\":1}\n",
                 "--install|--plan|"},
        PlanCase{"WithFolderAndCapacity",
                 "/api/setup/plan?capacity=1.5TB&data=D%3A%5Cnode+data&data=other",
                 {R"(printf '{}')", "out {}"},
                 200,
                 "{}",
                 "--install|--data=D:\\node data|--capacity=1.5TB|--plan|"},
        PlanCase{"FolderRefused", "/api/setup/plan?data=a%3Fb", {}, 400, refusal(folderNo), ""},
        PlanCase{"CapacityRefused", "/api/setup/plan?capacity=1+TB", {}, 400, refusal(spaceNo), ""},
        PlanCase{"PlanThenText",
                 "/api/setup/plan",
                 {R"(printf '{"data":"/srv"}\nready\n')", R"(out {"data":"/srv"}\nready\n)"},
                 502,
                 refusal("the helper gave no plan"),
                 "--install|--plan|"},
        PlanCase{"NoOutput",
                 "/api/setup/plan",
                 {},
                 502,
                 refusal("the helper gave no plan"),
                 "--install|--plan|"},
        PlanCase{"HelperFails",
                 "/api/setup/plan",
                 {"echo '{}'; echo 'orvix-helper: no such disk' >&2; exit 1",
                  "out {}\\n\nerr orvix-helper: no such disk\\n\nexit 1"},
                 400,
                 refusal("no such disk"),
                 "--install|--plan|"},
        PlanCase{"RemovePlan",
                 "/api/setup/remove-plan",
                 {R"(printf '{"cfgs":"/etc/x"}')", R"(out {"cfgs":"/etc/x"})"},
                 200,
                 R"({"cfgs":"/etc/x"})",
                 "--uninstall|--plan|"},
        PlanCase{"RemovePlanPassesAnything",
                 "/api/setup/remove-plan",
                 {"echo not json", "out not json\\n"},
                 200,
                 "not json\n",
                 "--uninstall|--plan|"},
        PlanCase{"RemovePlanWithoutOutput",
                 "/api/setup/remove-plan",
                 {},
                 200,
                 "",
                 "--uninstall|--plan|"},
        PlanCase{"RemovePlanFails",
                 "/api/setup/remove-plan",
                 {"exit 7", "exit 7"},
                 502,
                 refusal("exit status 7"),
                 "--uninstall|--plan|"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SetupPlan, IsKilledWhenThePageAbandonsTheRequest) {
  Scratch dir;
  orvix::Setup s(dir.child("helper", {"sleep 1000", "sleep 100000"}));
  std::stop_source gone;
  // The stop is requested before the request is made, so the test needs no timing: a request that
  // is already abandoned must not wait for the sleeping helper.
  gone.request_stop();
  auto p = ask(s.routes(files()), "GET", "/api/setup/plan", "", gone.get_token());
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(p.body, refusal("killed: cancelled"));
}

TEST(SetupPlan, IsKilledAtItsLimit) {
  Scratch dir;
  orvix::Setup s(dir.child("helper", {"echo 'orvix-helper: looking' >&2; sleep 1000",
                                      "err orvix-helper: looking\\n\nsleep 100000"}));
  s.planLimit = Scratch::startUp;
  auto p = ask(s.routes(files()), "GET", "/api/setup/remove-plan");
  EXPECT_EQ(p.status, 502);
  EXPECT_EQ(p.body, refusal("looking"));
}

struct BodyCase {
  const char* name;
  std::string route;
  std::string body;
  int status;
  std::string reply;  // 204: none
  std::string args;   // as the helper got them when the run started
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupBodies : public ::testing::TestWithParam<BodyCase> {};

// The wait also runs for refused bodies, where no run was started and it has to return by itself.
// Done is then still false, so the reply 204 and a finished run must go together.
TEST_P(SetupBodies, AreCheckedBeforeTheRun) {
  Scratch dir;
  orvix::Setup s(recorder(dir));
  auto p = ask(s.routes(files()), "POST", GetParam().route, GetParam().body);
  EXPECT_EQ(p.status, GetParam().status);
  EXPECT_EQ(p.body, GetParam().reply);
  s.wait();
  EXPECT_EQ(Scratch::read(dir / "args"), GetParam().args);
  EXPECT_EQ(s.state().Done, GetParam().status == 204);
}

const std::string bad = refusal("bad request");
const std::string install = "/api/setup/install";
const std::string remove = "/api/setup/remove";

// The first JSON value counts and what follows it is not read, but that value must end within a
// limit: 12 bytes and 2000 blanks pass, while a value of 1031 bytes is refused for install and one
// of 272 bytes for remove. null stands for an object without keys, and a null member for one left
// out. Unknown keys are skipped and wrong types are refused. In --delete, cfgs comes before data
// whatever the order in the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupBodies,
    ::testing::Values(
        BodyCase{"InstallEmpty", install, "", 400, bad, ""},
        BodyCase{"InstallBlank", install, "  \n", 400, bad, ""},
        BodyCase{"InstallList", install, "[]", 400, bad, ""},
        BodyCase{"InstallText", install, "\"x\"", 400, bad, ""},
        BodyCase{"InstallNotJson", install, "{data:1}", 400, bad, ""},
        BodyCase{"InstallNull", install, "null", 204, "", "--install|--json|--gui=no|"},
        BodyCase{"InstallApp", install, R"({"app":true})", 204, "", "--install|--json|--gui=yes|"},
        BodyCase{"InstallAll", install,
                 R"({"data":"/srv/node data","capacity":"2TB","app":false,"other":[1]})", 204, "",
                 "--install|--data=/srv/node data|--capacity=2TB|--json|--gui=no|"},
        BodyCase{"InstallNullKeepsEmpty", install, R"({"data":null,"capacity":null})", 204, "",
                 "--install|--json|--gui=no|"},
        BodyCase{"InstallAppAsText", install, R"({"app":"yes"})", 400, bad, ""},
        BodyCase{"InstallFolderAsNumber", install, R"({"data":5})", 400, bad, ""},
        BodyCase{"InstallBadFolder", install, R"({"data":"a|b"})", 400, refusal(folderNo), ""},
        BodyCase{"InstallBadCapacity", install, R"({"capacity":"1000"})", 400, refusal(spaceNo),
                 ""},
        BodyCase{"InstallTailNotRead", install, R"({"app":true} and more)", 204, "",
                 "--install|--json|--gui=yes|"},
        BodyCase{"InstallLongBodyWhoseValueEndsInTheLimit", install,
                 R"({"app":true})" + std::string(2000, ' '), 204, "",
                 "--install|--json|--gui=yes|"},
        BodyCase{"InstallValuePastTheLimit", install,
                 R"({"data":")" + std::string(1020, 'x') + R"("})", 400, bad, ""},
        BodyCase{"RemoveEmptyObject", remove, "{}", 204, "", "--uninstall|--delete=|"},
        BodyCase{"RemoveNull", remove, "null", 204, "", "--uninstall|--delete=|"},
        BodyCase{"RemoveCfgs", remove, R"({"cfgs":true,"data":false})", 204, "",
                 "--uninstall|--delete=cfgs|"},
        BodyCase{"RemoveData", remove, R"({"data":true})", 204, "", "--uninstall|--delete=data|"},
        BodyCase{"RemoveBoth", remove, R"({"data":true,"cfgs":true})", 204, "",
                 "--uninstall|--delete=cfgs,data|"},
        BodyCase{"RemoveCfgsAsText", remove, R"({"cfgs":"yes"})", 400, bad, ""},
        BodyCase{"RemoveEmpty", remove, "", 400, bad, ""},
        BodyCase{"RemoveValuePastTheLimit", remove,
                 R"({"cfgs":true,"pad":")" + std::string(250, 'x') + R"("})", 400, bad, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SetupRoutes, RefuseRunsAndClosingWhileARunIsInProgress) {
  Scratch dir;
  auto go = dir.gate("go");
  auto result = dir.file("result", "1");
  // Asked for a plan, which shows in the second argument, the helper answers at once. Otherwise it
  // waits at the gate and then exits with the number in the result file, read only at that moment,
  // so the test can change the outcome between runs.
  orvix::Setup s(dir.child("helper", {"[ \"$2\" = --plan ] && { echo '{}'; exit 0; }\n"
                                      "read x < '" +
                                          go + "'; exit $(cat '" + result + "')",
                                      "if 2 --plan\nout {}\\n\nif 2 --plan\nexit 0\nwait " + go +
                                          "\nexitfile " + result}));
  std::promise<void> quitted;
  // Only signals that it was called, so the test process itself goes on.
  s.quit = [&] { quitted.set_value(); };
  auto h = s.routes(files());

  // The reply comes while the helper is still held at the gate: 204 means that the run has
  // started, not that it is over.
  EXPECT_EQ(ask(h, "POST", install, "{}").status, 204);
  auto again = ask(h, "POST", install, "{}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, refusal("the setup runs already"));
  // An install is running, yet the message speaks of the uninstall: the wording follows the route
  // that was asked, not the run in progress.
  auto removal = ask(h, "POST", remove, "{}");
  EXPECT_EQ(removal.status, 409);
  EXPECT_EQ(removal.body, refusal("the uninstall runs already"));
  auto close = ask(h, "POST", "/api/setup/close");
  EXPECT_EQ(close.status, 409);
  EXPECT_EQ(close.body, refusal("the setup runs"));
  EXPECT_NE(ask(h, "GET", "/api/setup").body.find(R"("running":true,)"), std::string::npos);
  // Plans are asked for all the same.
  EXPECT_EQ(ask(h, "GET", "/api/setup/remove-plan").body, "{}\n");

  Scratch::open(go);
  s.wait();
  auto ended = ask(h, "GET", "/api/setup").body;
  EXPECT_NE(ended.find(R"("running":false,)"), std::string::npos) << ended;
  EXPECT_NE(ended.find(R"("done":true,"error":"exit status 1")"), std::string::npos) << ended;

  // After a failure another run is taken; after a success none is.
  dir.file("result", "0");
  // The result file says 0 by now, so this run succeeds once the gate opens.
  EXPECT_EQ(ask(h, "POST", remove, "{}").status, 204);
  Scratch::open(go);
  s.wait();
  EXPECT_EQ(ask(h, "POST", install, "{}").status, 409);
  EXPECT_EQ(ask(h, "POST", remove, "{}").status, 409);

  auto closed = ask(h, "POST", "/api/setup/close");
  EXPECT_EQ(closed.status, 204);
  EXPECT_EQ(closed.body, "");
  // Waits until quit has been called, which may be after the reply. If it never were, the test
  // would hang here rather than fail.
  quitted.get_future().get();
}

TEST(SetupRoutes, FolderAsksThePicker) {
  struct Case {
    std::string body;
    Result<std::string> picked;
    std::string start;
    int status;
    std::string reply;
  };
  // A body that cannot be read is no error on this route: the picker is asked with an empty start
  // folder. An error from the picker gives 500 with its text.
  const std::vector<Case> cases{
      {R"({"start":"/srv"})", std::string("/srv/a<b"), "/srv", 200,
       "{\"path\":\"/srv/a\\u003cb\"}\n"},
      {"not json", std::string("/x"), "", 200, "{\"path\":\"/x\"}\n"},
      {R"({"start":5})", std::string("/x"), "", 200, "{\"path\":\"/x\"}\n"},
      {"{}", Error{"cancelled by user"}, "", 500, refusal("cancelled by user")},
  };
  for (const auto& c : cases) {
    orvix::Setup s;
    // This start value tells a picker that was never asked from one asked with an empty folder.
    std::string asked = "none";
    s.pick = [&](const std::string& start) {
      asked = start;
      return c.picked;
    };
    auto p = ask(s.routes(files()), "POST", "/api/setup/folder", c.body);
    EXPECT_EQ(asked, c.start) << c.body;
    EXPECT_EQ(p.status, c.status) << c.body;
    EXPECT_EQ(p.body, c.reply) << c.body;
  }
}

// The address comes from the build and not from the request, so the page cannot choose what is
// opened. A browser that fails to open turns the reply from 204 into 500.
TEST(SetupRoutes, DashboardOpensTheMigrationSite) {
  for (Status opened : {Status{}, Status{Error{"no browser"}}}) {
    orvix::Setup s;
    std::string url;
    s.open = [&](const std::string& u) {
      url = u;
      return opened;
    };
    auto p = ask(s.routes(files()), "POST", "/api/setup/dashboard");
    EXPECT_EQ(url, build::migrationUrl);
    EXPECT_EQ(p.status, !opened.ok() ? 500 : 204);
    EXPECT_EQ(p.body, !opened.ok() ? refusal("no browser") : "");
  }
}

// An unknown path below /api/setup goes to the file server like any page. A known path with the
// wrong method does not fall through but is answered with 405.
TEST(SetupRoutes, LeaveTheRestToTheFileServer) {
  orvix::Setup s;
  auto h = s.routes(files());
  auto page = ask(h, "GET", "/setup.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "file /setup.html");
  EXPECT_EQ(ask(h, "GET", "/api/setup/unknown").body, "file /api/setup/unknown");
  auto wrongMethod = ask(h, "POST", "/api/setup");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(ask(h, "PUT", "/api/setup/install", "{}").status, 405);
}

}  // namespace
}  // namespace orvix
