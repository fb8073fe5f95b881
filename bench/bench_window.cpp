// What the user waits for in the main window: creating and opening it (the initial load of 500
// draws over TDS included), and a plan request on a full history. Offscreen; figures only.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include "app/connection.h"
#include "app/draw_feed.h"
#include "loopback.h"
#include "mainwindow/w_velmora_main.h"
#include "runtime/services.h"
#include "tds_server.h"

namespace {

// 600 draws, each a shuffle of 01..10.
std::vector<velmora::tds::Draw> draws() {
  // A fixed seed, so each run of one build serves the same 600 draws.
  std::mt19937 random(20240601);
  std::vector<velmora::tds::Draw> out;
  for (int i = 1; i <= 600; ++i) {
    std::array<int, 10> numbers;
    std::iota(numbers.begin(), numbers.end(), 1);
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::string text;
    for (int n : numbers) {
      if (!text.empty()) text += ',';
      // Two digits to a number: 3 becomes "03" and 10 stays "10", so a draw reads like
      // "03,10,01,...".
      if (n < 10) text += '0';
      text += std::to_string(n);
    }
    // Issue numbers run from 730001 to 730600, rising with i.
    out.push_back({std::to_string(730000 + i), text});
  }
  return out;
}

struct Setup {
  std::filesystem::path home;
  std::unique_ptr<velmora::tds::TdsServer> server;

  Setup() {
    // mkdtemp fills in the XXXXXX in place and makes the folder, which serves as a throwaway
    // configuration home.
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    home = mkdtemp(pattern);
    std::filesystem::create_directories(home / "velmora");
    // Both are set before gf_read_connection_settings and gf_co_nn_ect run below; read_password
    // takes VELMORA_DB_PASSWORD ahead of any password file.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("VELMORA_DB_PASSWORD", "bench-secret", 1);
    velmora::tds::ServerConfig config;
    config.address = velmora::tds::random_loopback_address();
    config.password = "bench-secret";
    config.draws = draws();
    server = velmora::tds::start_on_loopback(config);
    // The server is already running here, because its address goes into the server key;
    // gf_co_nn_ect appends ",1568" to it.
    std::ofstream(home / "velmora" / "system.ini")
        << "[start]\nfirst6=1\n[connection]\nserver=" << server->address() << "\nlogin=velmora\n";
    // The heaviest request: planner N, place row 10 with plan size 9 and period 2, both pick
    // rows with period 2.
    std::ofstream(home / "velmora" / "main.ini")
        << "[main]\nst_4=N计划\nddlb_19=9\nddlb_20=2\nddlb_21=大小\nddlb_22=2\nddlb_23=单双\n"
           "ddlb_24=2\n";
    // Any message box prints its text and aborts, so a failed connection ends the run instead of
    // timing a broken state.
    rt::services().message_box = [](const std::string& title, const std::string& text) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
      std::abort();
    };
    gf_read_connection_settings();
    gf_co_nn_ect();
  }
  ~Setup() {
    // tr_sql is its connection's only owner, so resetting it before the server closes the
    // connection while the server still runs.
    tr_sql.reset();
    server.reset();
    std::filesystem::remove_all(home);
  }
};

void BM_CreateAndOpenWindow(benchmark::State& state) {
  for (auto _ : state) {
    auto window = std::make_unique<w_Velmora_main>();
    window->show();
    window->open();
    benchmark::DoNotOptimize(window.get());
    // Destroying the window and handling its queued events stay outside the timed part.
    state.PauseTiming();
    window.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateAndOpenWindow)->Unit(benchmark::kMillisecond);

void BM_InitialLoad500(benchmark::State& state) {
  rt::Grid dw_1(app::dw_data());
  dw_1.settransobject(tr_sql);
  std::string banner;
  for (auto _ : state) app::initial_draw_load(dw_1, [&](const std::string& b) { banner = b; });
  // The server holds 600 draws; TOP 500 plus the next-issue row gives 501, and any other count
  // aborts rather than report a figure.
  if (dw_1.rowcount() != 501) std::abort();
}
BENCHMARK(BM_InitialLoad500)->Unit(benchmark::kMillisecond);

// One scheduled draw refresh: five draws over TDS and the merge into the history.
void BM_Refresh(benchmark::State& state) {
  w_Velmora_main window;
  window.show();
  window.open();
  // The window is opened once, outside the loop, so only the clicks are timed.
  for (auto _ : state) window.cb_16_clicked();
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMicrosecond);

void BM_PlanButton(benchmark::State& state) {
  w_Velmora_main window;
  window.show();
  window.open();
  for (auto _ : state) window.cb_18_clicked();
}
BENCHMARK(BM_PlanButton)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A platform the caller chose is kept; otherwise offscreen, so no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Built after QApplication; it is destroyed only when main returns, after Shutdown, removing the
  // folder.
  const Setup setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
