// Cost of one feed message: Read of a ticker plus the two lookups the exchange client makes
// ("price" and "product_id", values copied out), against nlohmann::json and simdjson doing the
// same work on the same text. Prints ns per message and the ratios at the end.
#include "mrvJSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// A ticker as the exchange sends it: 17 members, about 400 bytes.
const std::string kTicker =
    R"({"type":"ticker","sequence":37475248783,"product_id":"ETH-USD","price":"1285.22",)"
    R"("open_24h":"1310.79","volume_24h":"245532.79269678","low_24h":"1280.52",)"
    R"("high_24h":"1313.8","volume_30d":"9788783.60117027","best_bid":"1285.04",)"
    R"("best_bid_size":"0.46688654","best_ask":"1285.27","best_ask_size":"1.56637040",)"
    R"("side":"buy","time":"2022-10-19T23:28:22.061769Z","trade_id":370843401,)"
    R"("last_size":"11.4396987"})";

// The feed component keeps one document and reads every message into it.
void MrvJSON(benchmark::State &state) {
  TmrvJSON doc;
  for (auto _ : state) {
    doc.Read(kTicker);
    const ImrvObjectJSON price = doc.Node("price");
    const ImrvObjectJSON product = doc.Node("product_id");
    std::string p = price ? price->Value() : std::string();
    std::string s = product ? product->Value() : std::string();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTicker.size()));
}

// The same with a new document per message, as a caller without a kept document does.
void MrvJSONFreshDocument(benchmark::State &state) {
  for (auto _ : state) {
    TmrvJSON doc;
    doc.Read(kTicker);
    const ImrvObjectJSON price = doc.Node("price");
    const ImrvObjectJSON product = doc.Node("product_id");
    std::string p = price ? price->Value() : std::string();
    std::string s = product ? product->Value() : std::string();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTicker.size()));
}

void Nlohmann(benchmark::State &state) {
  for (auto _ : state) {
    const nlohmann::json j = nlohmann::json::parse(kTicker, nullptr, false);
    std::string p, s;
    if (auto it = j.find("price"); it != j.end() && it->is_string())
      p = it->get_ref<const std::string &>();
    if (auto it = j.find("product_id"); it != j.end() && it->is_string())
      s = it->get_ref<const std::string &>();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTicker.size()));
}

// On-demand API with the parser kept and the padded copy made once, outside the loop:
// simdjson's best case.
void Simdjson(benchmark::State &state) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(kTicker);
  for (auto _ : state) {
    std::string p, s;
    simdjson::ondemand::document doc;
    if (parser.iterate(padded).get(doc) == simdjson::SUCCESS) {
      std::string_view v;
      if (doc["price"].get_string().get(v) == simdjson::SUCCESS)
        p = v;
      if (doc["product_id"].get_string().get(v) == simdjson::SUCCESS)
        s = v;
    }
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTicker.size()));
}

BENCHMARK(MrvJSON)->Unit(benchmark::kNanosecond);
BENCHMARK(MrvJSONFreshDocument)->Unit(benchmark::kNanosecond);
BENCHMARK(Nlohmann)->Unit(benchmark::kNanosecond);
BENCHMARK(Simdjson)->Unit(benchmark::kNanosecond);

// Console output as usual, and the CPU time per message of each run kept for the summary
// (CPU time, because the build machine is shared and wall time swings with its load).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &aRuns) override {
    for (const Run &run : aRuns)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        FTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(aRuns);
  }
  std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto &t = reporter.FTimes;
  std::printf("\nticker message, %zu bytes: Read + Node(\"price\") + Node(\"product_id\")\n",
              kTicker.size());
  for (const auto &[name, ns] : t)
    std::printf("  %-22s %9.1f ns/message (CPU)\n", name.c_str(), ns);
  if (t.count("MrvJSON") && t.count("Nlohmann"))
    std::printf("  TmrvJSON / nlohmann::json = %.3f (goal <= 0.5)\n",
                t.at("MrvJSON") / t.at("Nlohmann"));
  if (t.count("MrvJSONFreshDocument") && t.count("Nlohmann"))
    std::printf("  TmrvJSON (new document) / nlohmann::json = %.3f\n",
                t.at("MrvJSONFreshDocument") / t.at("Nlohmann"));
  if (t.count("MrvJSON") && t.count("Simdjson"))
    std::printf("  TmrvJSON / simdjson = %.3f\n", t.at("MrvJSON") / t.at("Simdjson"));
  return 0;
}
