// Cost and size of the document model against nlohmann::json and simdjson (on-demand and DOM)
// doing the same work on the same text, all in one run:
//  - a ticker as the feed delivers it (about 400 bytes): Read + Node("price") +
//    Node("product_id"), values copied out, on a kept document and on a new one;
//  - an order list as the exchange answers it, 2,500 orders (1 MB) and 25,000 (10 MB): Read of
//    a new document, Count, and the "id" and "status" of the last order;
//  - the memory a document holds after reading each text, counted by the allocator below.
// Prints time per message and throughput of each, then the ratios.
#include "mrvJSON.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>

// Every allocation of the program is counted (live bytes as malloc hands them out), so that a
// document's size is what it holds, not an estimate.
namespace {
std::atomic<long long> gLiveBytes{0};
// Counted only while a size is measured: elsewhere the count would slow every peer's runs.
std::atomic<bool> gCounting{false};
} // namespace

void *operator new(size_t aSize) {
  void *p = std::malloc(aSize ? aSize : 1);
  if (p == nullptr)
    throw std::bad_alloc();
  if (gCounting.load(std::memory_order_relaxed))
    gLiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void *operator new[](size_t aSize) {
  return operator new(aSize);
}
void *operator new(size_t aSize, std::align_val_t aAlign) {
  void *p =
      std::aligned_alloc(static_cast<size_t>(aAlign), (aSize + static_cast<size_t>(aAlign) - 1) &
                                                          ~(static_cast<size_t>(aAlign) - 1));
  if (p == nullptr)
    throw std::bad_alloc();
  if (gCounting.load(std::memory_order_relaxed))
    gLiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void *operator new[](size_t aSize, std::align_val_t aAlign) {
  return operator new(aSize, aAlign);
}
void operator delete(void *p) noexcept {
  if (p == nullptr)
    return;
  if (gCounting.load(std::memory_order_relaxed))
    gLiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void *p) noexcept {
  operator delete(p);
}
void operator delete(void *p, size_t) noexcept {
  operator delete(p);
}
void operator delete[](void *p, size_t) noexcept {
  operator delete(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
  operator delete(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept {
  operator delete(p);
}

namespace {

// A ticker as the exchange sends it: 17 members, about 400 bytes.
const std::string kTicker =
    R"({"type":"ticker","sequence":37475248783,"product_id":"ETH-USD","price":"1285.22",)"
    R"("open_24h":"1310.79","volume_24h":"245532.79269678","low_24h":"1280.52",)"
    R"("high_24h":"1313.8","volume_30d":"9788783.60117027","best_bid":"1285.04",)"
    R"("best_bid_size":"0.46688654","best_ask":"1285.27","best_ask_size":"1.56637040",)"
    R"("side":"buy","time":"2022-10-19T23:28:22.061769Z","trade_id":370843401,)"
    R"("last_size":"11.4396987"})";

// An order list as the exchange answers "GET /orders": `aCount` orders of 16 members each,
// about 400 bytes per order, every one with its own id, price and time.
std::string OrderList(int aCount) {
  std::string out = "[";
  char order[512];
  for (int i = 0; i < aCount; ++i) {
    std::snprintf(
        order, sizeof order,
        R"(%s{"id":"%08x-6d6c-49d9-b567-%012x","price":"%d.%02d000000","size":"0.0%d000000",)"
        R"("product_id":"BTC-USD","profile_id":"8058d771-2d88-4f0f-ab6e-299c153d4308",)"
        R"("side":"%s","type":"limit","time_in_force":"GTC","post_only":%s,)"
        R"("created_at":"2019-11-25T22:%02d:%02d.%06dZ","fill_fees":"0.0000000000000000",)"
        R"("filled_size":"0.00000000","executed_value":"0.0000000000000000","status":"open",)"
        R"("settled":false})",
        i ? "," : "", 0xd0c5340bu + static_cast<unsigned>(i), static_cast<unsigned>(i) * 7919u,
        20000 + i % 5000, i % 100, 1 + i % 9, i % 2 ? "sell" : "buy", i % 3 ? "false" : "true",
        i / 60 % 60, i % 60, (i * 37) % 1000000);
    out += order;
  }
  out += "]";
  return out;
}

const std::string &Orders(int aCount) {
  static std::map<int, std::string> texts;
  auto it = texts.find(aCount);
  if (it == texts.end())
    it = texts.emplace(aCount, OrderList(aCount)).first;
  return it->second;
}

constexpr int kOrders1MB = 2500;
constexpr int kOrders10MB = 25000;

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

// The DOM API with its parser kept, likewise.
void SimdjsonDOM(benchmark::State &state) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(kTicker);
  for (auto _ : state) {
    std::string p, s;
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) == simdjson::SUCCESS) {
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

// The order lists: a new document per answer, as the REST client reads one.
void MrvJSONOrders(benchmark::State &state) {
  const std::string &text = Orders(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TmrvJSON doc;
    doc.Read(text);
    const ImrvObjectJSON last = doc.Item(doc.Count() - 1);
    std::string id = JSONMember(last, "id");
    std::string status = JSONMember(last, "status");
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void NlohmannOrders(benchmark::State &state) {
  const std::string &text = Orders(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    std::string id, status;
    if (j.is_array() && !j.empty()) {
      const nlohmann::json &last = j.back();
      if (auto it = last.find("id"); it != last.end() && it->is_string())
        id = it->get_ref<const std::string &>();
      if (auto it = last.find("status"); it != last.end() && it->is_string())
        status = it->get_ref<const std::string &>();
    }
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SimdjsonOrders(benchmark::State &state) {
  const std::string &text = Orders(static_cast<int>(state.range(0)));
  simdjson::ondemand::parser parser;
  if (parser.allocate(text.size()) != simdjson::SUCCESS)
    state.SkipWithError("simdjson could not allocate");
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    std::string id, status;
    simdjson::ondemand::document doc;
    simdjson::ondemand::array orders;
    if (parser.iterate(padded).get(doc) == simdjson::SUCCESS &&
        doc.get_array().get(orders) == simdjson::SUCCESS) {
      // On demand walks to the last order; the count is a walk of its own, as Count is ours.
      size_t count = 0;
      if (orders.count_elements().get(count) == simdjson::SUCCESS && count > 0) {
        simdjson::ondemand::object last;
        if (orders.at(count - 1).get_object().get(last) == simdjson::SUCCESS) {
          std::string_view v;
          if (last["id"].get_string().get(v) == simdjson::SUCCESS)
            id = v;
          if (last["status"].get_string().get(v) == simdjson::SUCCESS)
            status = v;
        }
      }
    }
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SimdjsonDOMOrders(benchmark::State &state) {
  const std::string &text = Orders(static_cast<int>(state.range(0)));
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    std::string id, status;
    simdjson::dom::array orders;
    if (parser.parse(padded).get_array().get(orders) == simdjson::SUCCESS && orders.size() > 0) {
      simdjson::dom::object last;
      if (orders.at(orders.size() - 1).get_object().get(last) == simdjson::SUCCESS) {
        std::string_view v;
        if (last["id"].get_string().get(v) == simdjson::SUCCESS)
          id = v;
        if (last["status"].get_string().get(v) == simdjson::SUCCESS)
          status = v;
      }
    }
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(MrvJSON)->Unit(benchmark::kNanosecond);
BENCHMARK(MrvJSONFreshDocument)->Unit(benchmark::kNanosecond);
BENCHMARK(Nlohmann)->Unit(benchmark::kNanosecond);
BENCHMARK(Simdjson)->Unit(benchmark::kNanosecond);
BENCHMARK(SimdjsonDOM)->Unit(benchmark::kNanosecond);
BENCHMARK(MrvJSONOrders)->Arg(kOrders1MB)->Arg(kOrders10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannOrders)->Arg(kOrders1MB)->Arg(kOrders10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonOrders)->Arg(kOrders1MB)->Arg(kOrders10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonDOMOrders)->Arg(kOrders1MB)->Arg(kOrders10MB)->Unit(benchmark::kMillisecond);

// Console output as usual, and the CPU seconds per iteration of each run kept for the summary
// (CPU time, because the build machine is shared and wall time swings with its load).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &aRuns) override {
    for (const Run &run : aRuns)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        FSeconds[run.run_name.str()] =
            run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(aRuns);
  }
  std::map<std::string, double> FSeconds;
};

// Bytes allocated and still held while `aHold` runs; `aHold` builds the tree and calls its
// argument while the tree is alive.
template <typename Build> long long HeldBytes(Build aBuild) {
  long long held = 0;
  gLiveBytes = 0;
  gCounting = true;
  aBuild([&]() { held = gLiveBytes.load(); });
  gCounting = false;
  return held;
}

void PrintMemory(const std::string &aText) {
  const double mb = 1e6;
  long long ours = 0;
  // On a thread of its own: the runs above left this thread a spare store, which a new
  // document would take, and whose bytes would then not be counted.
  std::thread([&]() {
    TmrvJSON warm; // the reader's per-thread scratch is made once, before measuring
    warm.Read(aText);
    warm.Clear(); // keeps its emptied store: the document below makes its own
    ours = HeldBytes([&](auto aMeasure) {
      TmrvJSON doc;
      doc.Read(aText);
      aMeasure();
    });
  }).join();
  const simdjson::padded_string padded(aText);
  const long long dom = HeldBytes([&](auto aMeasure) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS)
      aMeasure();
  });
  const long long nlohmann = HeldBytes([&](auto aMeasure) {
    const nlohmann::json j = nlohmann::json::parse(aText, nullptr, false);
    aMeasure();
  });
  const double size = static_cast<double>(aText.size());
  std::printf("  text %7.2f MB: TmrvJSON %7.2f MB = %.2fx the text (goal <= 1.5x); simdjson DOM "
              "%7.2f MB = %.2fx; nlohmann %7.2f MB = %.2fx\n",
              size / mb, ours / mb, ours / size, dom / mb, dom / size, nlohmann / mb,
              nlohmann / size);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto &t = reporter.FSeconds;
  auto has = [&](const std::string &a) { return t.count(a) != 0; };
  auto ratio = [&](const std::string &a, const std::string &b, const char *goal) {
    if (has(a) && has(b))
      std::printf("  %-28s / %-26s = %7.3f%s\n", a.c_str(), b.c_str(), t.at(a) / t.at(b), goal);
  };
  std::printf("\nticker message, %zu bytes: Read + Node(\"price\") + Node(\"product_id\")\n",
              kTicker.size());
  for (const char *name :
       {"MrvJSON", "MrvJSONFreshDocument", "Nlohmann", "Simdjson", "SimdjsonDOM"})
    if (has(name))
      std::printf("  %-22s %9.1f ns/message (CPU)\n", name, t.at(name) * 1e9);
  ratio("MrvJSON", "Nlohmann", " (goal <= 0.5)");
  ratio("MrvJSONFreshDocument", "Nlohmann", "");
  ratio("MrvJSON", "Simdjson", "");
  ratio("MrvJSONFreshDocument", "Simdjson", " (goal <= 3)");

  std::printf("\norder lists: Read of a new document + Count + \"id\" and \"status\" of the "
              "last order\n");
  for (const int n : {kOrders1MB, kOrders10MB}) {
    const std::string suffix = "/" + std::to_string(n);
    const double size = static_cast<double>(Orders(n).size());
    for (const char *name :
         {"MrvJSONOrders", "NlohmannOrders", "SimdjsonOrders", "SimdjsonDOMOrders"})
      if (has(name + suffix))
        std::printf("  %-26s %8.3f ms %8.0f MB/s (CPU)\n", (name + suffix).c_str(),
                    t.at(name + suffix) * 1e3, size / t.at(name + suffix) / 1e6);
    ratio("MrvJSONOrders" + suffix, "SimdjsonDOMOrders" + suffix,
          n == kOrders1MB ? " (goal <= 4 at 1 MB)" : "");
    ratio("MrvJSONOrders" + suffix, "SimdjsonOrders" + suffix, "");
    ratio("MrvJSONOrders" + suffix, "NlohmannOrders" + suffix, "");
  }

  // Throughput of a new document from 400 bytes to 10 MB: flat within 25 % and >= 800 MB/s.
  std::vector<std::pair<std::string, double>> rates;
  if (has("MrvJSONFreshDocument"))
    rates.emplace_back("ticker",
                       static_cast<double>(kTicker.size()) / t.at("MrvJSONFreshDocument"));
  for (const int n : {kOrders1MB, kOrders10MB})
    if (has("MrvJSONOrders/" + std::to_string(n)))
      rates.emplace_back(std::to_string(n) + " orders",
                         static_cast<double>(Orders(n).size()) /
                             t.at("MrvJSONOrders/" + std::to_string(n)));
  if (!rates.empty()) {
    double lo = rates.front().second, hi = lo;
    std::printf("\nTmrvJSON throughput, new document:");
    for (const auto &[what, rate] : rates) {
      std::printf("  %s %.0f MB/s", what.c_str(), rate / 1e6);
      lo = std::min(lo, rate);
      hi = std::max(hi, rate);
    }
    std::printf("\n  slowest %.0f MB/s (goal >= 800); fastest / slowest = %.3f (goal <= 1.25)\n",
                lo / 1e6, hi / lo);
  }

  std::printf("\nmemory held by the tree after Read (live bytes as malloc hands them out)\n");
  PrintMemory(kTicker);
  PrintMemory(Orders(kOrders1MB));
  PrintMemory(Orders(kOrders10MB));
  return 0;
}
