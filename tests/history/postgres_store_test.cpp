// The results store on a PostgreSQL server, as a fleet of stations uses it: the same runs give
// the same answers as an SQLite file, measurements included; runs land from `ordalis run`, from
// many processes and from two stations at once; a server that is down, a wrong password and a store of a newer version
// cost a run nothing but its row, and no message shows the password.

#include <nlohmann/json.hpp>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "history/postgres_backend.h"
#include "history_test_support.h"
#include "postgres_server.h"

namespace ordalis::history {
namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

testing_support::CommandOutcome History(const std::string& args, const std::string& store) {
  return testing_support::RunCommandLine(
      testing_support::OrdalisCommandLine("history " + args + " --results-db " + Quoted(store)));
}

class PostgresScratch : public HistoryScratch {
 protected:
  void SetUp() override {
    HistoryScratch::SetUp();
    ORDALIS_NEED_POSTGRES(server_);
  }

  ResultsStore Fleet(const std::string& url) { return ResultsStore(StoreLocation{StoreKind::kPostgresql, url}); }

  PostgresServer server_;
};

RunRecord Seeded(const std::string& script, const std::string& ended, Result verdict, const std::string& version,
                 const std::string& host) {
  RunRecord run;
  run.script = script;
  run.stamp = script + "_" + ended;
  run.started = ended;
  run.ended = ended;
  run.duration = 0.1;  // a fraction that must come back from the server unchanged
  run.verdict = verdict;
  run.counts[verdict] = 3;
  run.host = host;
  run.user = "lab";
  run.version_under_test = version;
  run.results_path = "/" + host + "/Results/" + run.stamp + ".xml";
  return run;
}

// The rail voltage power.odl's run [n] (from 1) measured: 5.0, 4.7, 4.9, 5.1, 5.3 V against 4.75–5.25 V.
MeasurementRecord RailVoltage(int n) {
  const double kValues[] = {5.0, 4.7, 4.9, 5.1, 5.3};
  Measurement m;
  m.name = "Rail voltage";
  m.number = kValues[(n - 1) % 5];
  m.text = std::to_string(m.number);
  m.unit = "V";
  m.low = 4.75;
  m.high = 5.25;
  m.comparison = Comparison::kBetweenInclusive;
  m.result = m.number < 4.75 || m.number > 5.25 ? TestFailed : TestPassed;
  return {m, "power.odl", 9};
}

// power.odl on two stations, passing and failing its 5 V rail on version 1.0 across two weeks,
// then passing on 1.1; steady.odl always passes, with a label.
void Seed(ResultsStore& store) {
  struct Row {
    const char* script;
    const char* ended;
    Result verdict;
    const char* version;
    const char* host;
  };
  const Row kRows[] = {
      {"power.odl", "2026-03-02 09:00:00", TestPassed, "1.0", "station-1"},
      {"power.odl", "2026-03-02 10:00:00", TestFailed, "1.0", "station-2"},
      {"power.odl", "2026-03-03 09:00:00", TestError, "1.0", "station-1"},
      {"steady.odl", "2026-03-03 11:00:00", TestPassed, "1.0", "station-2"},
      {"power.odl", "2026-03-09 09:00:00", TestPassed, "1.0", "station-2"},
      {"power.odl", "2026-03-10 09:00:00", TestPassed, "1.1", "station-1"},
  };
  int power_runs = 0;
  for (const Row& row : kRows) {
    RunRecord run = Seeded(row.script, row.ended, row.verdict, row.version, row.host);
    if (run.script == "power.odl") {
      run.named_results = {{"5 V rail", row.verdict, {1, 0, 0, 0, 0, 0, 0}, "power.odl", 7, 0.25}};
    }
    if (row.verdict != TestPassed) run.failures = {{"power.odl", 7, row.verdict, "rail = check(5.0)", "4.7"}};
    if (run.script == "steady.odl") run.labels = {{"station", "3"}, {"unit", "SN7"}};
    if (run.script == "power.odl") run.measurements = {RailVoltage(++power_runs)};
    store.Append(run);
  }
}

struct QuestionCase {
  const char* args;
  std::vector<std::string> holds;  // what the answer holds (JSON in one line, keys in order)
};

// A JSON answer in one line, so that a row can name a piece of it.
std::string OneLine(const std::string& answer) {
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  return parsed.is_discarded() ? answer : parsed.dump();
}

// Each question is asked of both stores; the answers must be the same text.
const QuestionCase kQuestions[] = {
    {"list --limit 0", {"station-1", "station-2", "steady.odl"}},
    {"list --json --limit 0", {"\"duration\":0.1"}},
    {"list --verdict failed --json", {"2026-03-02 10:00:00"}},
    {"list --label station=3 --json", {"steady.odl"}},
    {"list --host station-2 --limit 0", {"2026-03-09 09:00:00"}},
    {"list --since 2026-03-03 --until 2026-03-09 --json", {"2026-03-03 09:00:00", "2026-03-09 09:00:00"}},
    {"show 2 --json", {"rail = check(5.0)", "5 V rail"}},
    {"show 4", {"station=3", "unit=SN7"}},
    {"trend power.odl", {"50.0%"}},
    {"trend power.odl --json", {R"({"failed":1,"passed":0,"period":"2026-03-03","runs":1})"}},
    {"trend power.odl --week --json", {R"({"failed":2,"passed":1,"period":"2026-03-02","runs":3})"}},
    {"trend 'power.odl:5 V rail' --week --json", {R"({"failed":0,"passed":2,"period":"2026-03-09","runs":2})"}},
    {"trend 'power.odl:Rail voltage' --json", {R"("count":5,"cp":null,"cpk":null,"high":5.25,"low":4.75,"max":5.3)",
                                                R"("min":4.7)"}},
    {"trend 'power.odl:Rail voltage'", {"Mean:           5 V"}},
    {"measurements power.odl --json", {R"("comparison":"GELE","high":5.25,"low":4.75,"name":"Rail voltage","numbers":5)"}},
    {"show 2 --json", {R"("measurements":[{"comparison":"GELE","file":"power.odl","high":5.25,"line":9,"low":4.75)"}},
    {"flaky", {"power.odl", "5 V rail"}},
    {"flaky --json", {R"({"failed":2,"named_result":"5 V rail","passed":2,"runs":4,"script":"power.odl")"}},
    {"flaky --last 2 --json", {"[]"}},
    {"export --format csv", {"steady.odl"}},
    {"export --format json --script power.odl", {"station-1"}},
};

TEST_F(PostgresScratch, AnswersAreThoseOfAnSqliteStoreOfTheSameRuns) {
  std::string url = server_.Database("answers");
  {
    ResultsStore file = OpenStore();
    Seed(file);
    ResultsStore fleet = Fleet(url);
    Seed(fleet);
  }
  for (const QuestionCase& question : kQuestions) {
    SCOPED_TRACE(question.args);
    auto from_file = History(question.args, StorePath());
    auto from_server = History(question.args, url);
    EXPECT_EQ(from_server.status, 0) << from_server.output;
    EXPECT_EQ(from_server.output, from_file.output);
    std::string answer = OneLine(from_server.output);
    for (const std::string& text : question.holds) {
      EXPECT_NE(answer.find(text), std::string::npos) << text << "\n" << answer;
    }
  }
}

TEST_F(PostgresScratch, RunIsStoredOnTheServerWithItsLabelsNamedResultsAndFailures) {
  std::string url = server_.Database("runs");
  // No password in the URL: libpq finds it in PGPASSWORD.
  std::string bare = "postgresql://" + std::string(PostgresServer::kUser) + "@" + url.substr(url.find("@/") + 1);
  auto outcome = testing_support::RunCommandLine(
      "PGPASSWORD=" + std::string(PostgresServer::kPassword) + " " +
      testing_support::OrdalisCommandLine("run --quiet --results-dir " + (dir_ / "Results").string() +
                                          " --label station=3 --results-db " + Quoted(bare) + " " +
                                          Script("rail.odl", false)));
  ASSERT_EQ(outcome.status, 1) << outcome.output;
  EXPECT_EQ(outcome.output.find("results store"), std::string::npos) << outcome.output;
  ResultsStore store = Fleet(url);
  std::vector<RunRecord> runs = store.List({});
  ASSERT_EQ(runs.size(), 1u);
  std::optional<RunRecord> run = store.Show(runs[0].id);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->verdict, TestFailed);
  EXPECT_EQ(run->labels, (std::vector<std::pair<std::string, std::string>>{{"station", "3"}}));
  ASSERT_EQ(run->named_results.size(), 1u);
  EXPECT_EQ(run->named_results[0].label, "Rail 5V");
  ASSERT_FALSE(run->failures.empty());
  EXPECT_EQ(run->failures[0].line, 2);
  EXPECT_FALSE(fs::exists(StorePath())) << "the run went to the server, not to a file";
}

// A station whose settings name the fleet's store sends its runs there, and asks it, without
// --results-db.
TEST_F(PostgresScratch, SettingsKeyNamesTheFleetsStore) {
  std::string url = server_.Database("configured");
  nlohmann::json settings;
  settings["keys"]["SOFTWARE"]["keys"]["Marrowind Consulting Ltd"]["keys"]["Ordalis"]["values"][kStoreSettingsKey] =
      {{"type", "REG_SZ"}, {"data", url}};
  WriteText(dir_ / "user.json", settings.dump());
  ASSERT_EQ(Run(Script("rail.odl")).status, 0);
  EXPECT_EQ(Fleet(url).List({}).size(), 1u);
  EXPECT_FALSE(fs::exists(StorePath()));
  auto listed = testing_support::RunCommandLine(testing_support::OrdalisCommandLine("history list"));
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("rail.odl"), std::string::npos) << listed.output;
}

// Two stations, set up alike, open a new database together (both find it without tables) and
// each writes its runs, with results documents of the same paths: every run lands once,
// carrying the station that ran it.
TEST_F(PostgresScratch, TwoStationsWriteToOneDatabase) {
  constexpr int kRunsEach = 10;
  std::string url = server_.Database("fleet");
  std::latch ready(2);
  std::vector<std::string> faults(2);
  auto station = [&](int number) {
    std::string host = "station-" + std::to_string(number);
    try {
      ready.arrive_and_wait();
      ResultsStore store = Fleet(url);
      for (int i = 0; i < kRunsEach; ++i) {
        RunRecord run = Seeded("power.odl", "2026-03-02 09:00:0" + std::to_string(i), TestPassed, "1.0", host);
        run.results_path = "/srv/ordalis/Results/" + run.stamp + ".xml";
        EXPECT_EQ(store.Append(run), AppendOutcome::kAdded) << host << " " << run.results_path;
      }
    } catch (const std::exception& fault) {
      faults[static_cast<std::size_t>(number - 1)] = fault.what();
    }
  };
  std::thread first(station, 1), second(station, 2);
  first.join();
  second.join();
  EXPECT_EQ(faults, (std::vector<std::string>{"", ""}));
  ResultsStore store = Fleet(url);
  EXPECT_EQ(store.List({}).size(), 2u * kRunsEach);
  for (const char* host : {"station-1", "station-2"}) {
    RunFilter filter;
    filter.host = host;
    EXPECT_EQ(store.List(filter).size(), static_cast<std::size_t>(kRunsEach)) << host;
  }
}

// A station pruning a store the fleet shares removes its own runs with their files; the other
// stations' runs, whose files it cannot see, keep their rows.
TEST_F(PostgresScratch, PruneOnOneStationLeavesTheOtherStationsRuns) {
  std::string url = server_.Database("pruned");
  {
    ResultsStore store = Fleet(url);
    for (const char* ended : {"2026-03-02 09:00:00", "2026-03-02 10:00:00"}) {
      store.Append(Seeded("power.odl", ended, TestPassed, "1.0", "station-elsewhere"));
    }
  }
  ASSERT_EQ(Run("--results-db " + Quoted(url) + " " + Script("rail.odl")).status, 0);
  RunRecord own = Fleet(url).List({})[0];
  ASSERT_TRUE(fs::exists(own.results_path));
  auto outcome = History("prune --keep-runs 0", url);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_FALSE(fs::exists(own.results_path));
  std::vector<RunRecord> left = Fleet(url).List({});
  ASSERT_EQ(left.size(), 2u);
  for (const RunRecord& run : left) EXPECT_EQ(run.host, "station-elsewhere");
}

TEST_F(PostgresScratch, RunsFinishingTogetherAllLand) {
  constexpr int kRuns = 8;
  std::string url = server_.Database("together");
  std::string line = "status=0; ";
  for (int i = 0; i < kRuns; ++i) {
    std::string unit = std::to_string(i);
    line += testing_support::OrdalisCommandLine("run --quiet --results-dir " + (dir_ / "Results").string() +
                                                " --results-db " + Quoted(url) + " " + Script("unit" + unit + ".odl")) +
            " >" + (dir_ / ("out" + unit)).string() + " & ";
  }
  line += "for job in $(jobs -p); do wait $job || status=1; done; cat " + (dir_ / "out*").string() + "; exit $status";
  auto outcome = testing_support::RunCommandLine(line);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.find("results store"), std::string::npos) << outcome.output;
  EXPECT_EQ(Fleet(url).List({}).size(), static_cast<std::size_t>(kRuns));
}

struct ServerFaultCase {
  const char* name;
  // Makes the fault on [server] and returns the URL a run is given.
  std::string (*spoil)(const PostgresServer& server);
  const char* reason;  // what the warning says
  bool importable;     // whether the right URL lets `history import` send the run later
};

void PrintTo(const ServerFaultCase& fault, std::ostream* out) { *out << fault.name; }

constexpr const char* kWrongPassword = "not-the-pw-9";

const ServerFaultCase kServerFaults[] = {
    {"WrongPassword",
     [](const PostgresServer& server) {
       server.Database("runs");
       return server.Url("runs", kWrongPassword);
     },
     "password authentication failed", true},
    {"StoreOfANewerVersion",
     [](const PostgresServer& server) {
       std::string url = server.Database("runs");
       ResultsStore(StoreLocation{StoreKind::kPostgresql, url});
       EXPECT_EQ(server.Execute("runs", "UPDATE store_schema SET version = 99"), "");
       return url;
     },
     "newer than this ordalis knows", false},
};

class ServerFault : public PostgresScratch, public testing::WithParamInterface<ServerFaultCase> {};

TEST_P(ServerFault, RunKeepsItsVerdictFilesAndStatus) {
  std::string url = GetParam().spoil(server_);
  auto outcome = Run("--results-db " + Quoted(url) + " " + Script("rail.odl", false));
  EXPECT_EQ(outcome.status, 1) << outcome.output;  // the failing script's own status
  EXPECT_NE(outcome.output.find("Overall Script Result Failed"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("cannot write the results store " + DescribePostgresUrl(url) + ": "),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find(GetParam().reason), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(PostgresServer::kPassword), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(kWrongPassword), std::string::npos) << outcome.output;
  std::string log;
  for (const auto& entry : fs::directory_iterator(dir_ / "Results")) {
    if (entry.path().extension() == ".log") log += ReadText(entry.path());
  }
  EXPECT_NE(log.find("Results store not written"), std::string::npos) << "no severe line in the run's log";
  if (!GetParam().importable) return;
  // The run is kept in its results document, from which the store is filled later.
  auto import = History("import " + (dir_ / "Results").string(), server_.Url("runs"));
  EXPECT_EQ(import.status, 0) << import.output;
  EXPECT_EQ(Fleet(server_.Url("runs")).List({}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerFault, testing::ValuesIn(kServerFaults),
                         [](const testing::TestParamInfo<ServerFaultCase>& info) { return std::string(info.param.name); });

TEST_F(HistoryScratch, HistoryNamesAServerThatIsDownWithoutItsPassword) {
  fs::create_directories(dir_ / "no-server");
  std::string url = "postgresql://lab:" + std::string(PostgresServer::kPassword) + "@/runs?host=" + (dir_ / "no-server").string();
  auto outcome = History("list", url);
  EXPECT_EQ(outcome.status, 2) << outcome.output;
  EXPECT_NE(outcome.output.find("cannot open the results store: postgresql://lab:***@/runs"), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Is the server running"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find(PostgresServer::kPassword), std::string::npos) << outcome.output;
}

TEST(PostgresUrl, PasswordsAreHiddenWhereverTheUrlGivesThem) {
  struct Case {
    const char* url;
    const char* described;
  };
  const Case kCases[] = {
      {"postgresql://lab:pw@db.example/runs", "postgresql://lab:***@db.example/runs"},
      {"postgresql://lab@db.example:5433/runs", "postgresql://lab@db.example:5433/runs"},
      {"postgres://lab:p%40ss@/runs?host=/run/pg&password=again", "postgres://lab:***@/runs?host=/run/pg&password=***"},
      {"postgresql:///runs?password=only&sslmode=disable", "postgresql:///runs?password=***&sslmode=disable"},
      {"postgresql://db.example/runs", "postgresql://db.example/runs"},
  };
  for (const Case& c : kCases) EXPECT_EQ(DescribePostgresUrl(c.url), c.described) << c.url;
}

}  // namespace
}  // namespace ordalis::history

namespace ordalis::history {
namespace {

// A fleet's store of the version before measurements (its tables as that version left them)
// is brought forward by the first station that opens it, and keeps its runs.
TEST_F(PostgresScratch, StoreOfTheVersionBeforeMeasurementsIsUpgraded) {
  std::string url = server_.Database("upgrade");
  {
    ResultsStore fleet = Fleet(url);
    fleet.Append(Seeded("power.odl", "2026-03-02 09:00:00", TestPassed, "1.0", "station-1"));
    fleet.connection().Execute("DROP TABLE measurements; UPDATE store_schema SET version = 1");
  }
  ResultsStore fleet = Fleet(url);
  EXPECT_TRUE(fleet.connection().HasTable("measurements"));
  RunRecord run = Seeded("power.odl", "2026-03-03 09:00:00", TestPassed, "1.0", "station-1");
  run.measurements = {RailVoltage(1)};
  fleet.Append(run);
  EXPECT_EQ(fleet.List({}).size(), 2u);
  EXPECT_EQ(fleet.MeasurementValues("power.odl", "Rail voltage").size(), 1u);
}

}  // namespace
}  // namespace ordalis::history
