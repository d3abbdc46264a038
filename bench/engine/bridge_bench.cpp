// What the command bridge costs natively for one align_images call on a pair
// of photo-like PNGs of about 10 MB each, stage by stage, next to the engine
// on the same pair:
//   call frame -> argument text and byte arrays  (shell, decode_call_frame)
//   argument text and byte arrays -> two images  (host, the argument reader)
// The result PNG goes back to the page as the engine's own bytes: no stage.
//
// ornivo-bridge-bench --write-pair DIR writes the pair as DIR/base.png and
// DIR/compare.png (for the measurement in the running application) and exits.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "align/align_images.hpp"
#include "bench_inputs.hpp"
#include "host/argument_reader.hpp"
#include "host/commands/align_images.hpp"
#include "shell/bridge_body.hpp"
#include "shell/window_shell.hpp"

namespace {

using ornivo::bench::BenchPair;

// A photo whose PNG is about 10 MB (noise-rich texture keeps it from compressing).
const BenchPair& pair() {
  static const BenchPair pair =
      ornivo::bench::make_bench_pair({ornivo::bench::Kind::kPhoto, {2960, 1970}, "photo-10mb"});
  return pair;
}

// The frame the page script posts for invoke('align_images', {baseImgBytes, compareImgBytes})
// with both lists given as Uint8Array.
std::string page_frame(const std::vector<std::uint8_t>& base,
                       const std::vector<std::uint8_t>& compare) {
  const std::string_view pieces[] = {R"({"baseImgBytes":)", R"(,"compareImgBytes":)", "}"};
  const std::string_view arrays[] = {
      {reinterpret_cast<const char*>(base.data()), base.size()},
      {reinterpret_cast<const char*>(compare.data()), compare.size()}};
  return ornivo::shell::encode_call_frame("align_images", pieces, arrays);
}

const std::string& frame() {
  static const std::string frame = page_frame(pair().base, pair().compare);
  return frame;
}

const ornivo::shell::DecodedCall& decoded_frame() {
  static const ornivo::shell::DecodedCall decoded = [] {
    auto call = ornivo::shell::decode_call_frame(frame());
    if (!call) {
      std::cerr << "decode_call_frame: " << call.error() << "\n";
      std::exit(1);
    }
    return std::move(*call);
  }();
  return decoded;
}

const ornivo::align::EncodedImage& result_png() {
  static const ornivo::align::EncodedImage png = [] {
    auto aligned = ornivo::align::align_images(pair().base, pair().compare);
    if (!aligned) {
      std::cerr << "align_images: " << aligned.error().message << "\n";
      std::exit(1);
    }
    return std::move(*aligned);
  }();
  return png;
}

constexpr double kMB = 1e6;

void set_sizes(benchmark::State& state, std::size_t in, std::size_t out) {
  state.counters["in_MB"] = static_cast<double>(in) / kMB;
  state.counters["out_MB"] = static_cast<double>(out) / kMB;
}

// With argument 1 every run starts from memory the process has given back, as
// a call in the application may: each large buffer is then mapped afresh and
// its first writes fault the pages in. With 0 the allocator reuses the pages
// of the previous run.
void give_back_memory_if_asked(benchmark::State& state) {
  if (state.range(0) == 0) return;
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

// What first writes to fresh memory cost on this machine, in ms per MB.
double fresh_memory_ms_per_mb() {
  constexpr std::size_t kSize = 64 << 20;
  void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  const auto start = std::chrono::steady_clock::now();
  std::memset(p, 1, kSize);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  munmap(p, kSize);
  return ms / (static_cast<double>(kSize) / kMB);
}

void BM_DecodeCallFrame(benchmark::State& state) {
  const std::string& in = frame();
  std::size_t out = 0;
  for (auto _ : state) {
    give_back_memory_if_asked(state);
    auto call = ornivo::shell::decode_call_frame(in);
    if (!call) {
      state.SkipWithError(call.error().c_str());
      break;
    }
    out = call->payload.size();
    for (const auto& arg : call->byte_args) out += arg.bytes.size();
    benchmark::DoNotOptimize(call);
  }
  set_sizes(state, in.size(), out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The call as the shell hands it over. The command moves the byte arrays out,
// so each run gets a fresh copy, made outside the timing.
ornivo::shell::DecodedCall fresh_call(benchmark::State& state) {
  state.PauseTiming();
  ornivo::shell::DecodedCall call = decoded_frame();
  call.payload.reserve(call.payload.size() + ornivo::shell::kPayloadPadding);
  state.ResumeTiming();
  return call;
}

std::size_t frame_size() {
  return frame().size();
}

void BM_DecodeAlignArgs(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) {
    give_back_memory_if_asked(state);
    auto call = fresh_call(state);
    auto args = ornivo::host::read_arguments_of<ornivo::host::commands::AlignImages>(
        call.payload, call.byte_args);
    if (!args) {
      state.SkipWithError(args.error().c_str());
      break;
    }
    out = args->base.size() + args->compare.size();
    benchmark::DoNotOptimize(args);
  }
  set_sizes(state, frame_size(), out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

// The first call on a worker thread: its parser is new, as on each worker of
// the application the first time.
void BM_DecodeAlignArgsNewThread(benchmark::State& state) {
  std::size_t out = 0;
  for (auto _ : state) {
    give_back_memory_if_asked(state);
    auto call = fresh_call(state);
    std::thread([&] {
      auto args = ornivo::host::read_arguments_of<ornivo::host::commands::AlignImages>(
          call.payload, call.byte_args);
      out = args ? args->base.size() + args->compare.size() : 0;
    }).join();
    if (out == 0) {
      state.SkipWithError("the payload did not decode");
      break;
    }
  }
  set_sizes(state, frame_size(), out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}

void BM_Engine(benchmark::State& state) {
  const BenchPair& p = pair();
  std::size_t out = 0;
  for (auto _ : state) {
    auto aligned = ornivo::align::align_images(p.base, p.compare);
    if (!aligned) {
      state.SkipWithError(aligned.error().message.c_str());
      break;
    }
    out = aligned->size();
    benchmark::DoNotOptimize(aligned);
  }
  set_sizes(state, p.base.size() + p.compare.size(), out);
}

int write_pair(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (auto [name, bytes] :
       {std::pair{"base.png", &pair().base}, std::pair{"compare.png", &pair().compare}}) {
    std::ofstream file(dir / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    if (!file) {
      std::cerr << "cannot write " << (dir / name) << "\n";
      return 1;
    }
    std::cout << (dir / name).string() << " " << bytes->size() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pair") == 0) return write_pair(argv[2]);

  // Stages first; the engine, slowest by far, last.
  using Stage = void (*)(benchmark::State&);
  const std::pair<const char*, Stage> stages[] = {
      {"decode_call_frame", BM_DecodeCallFrame},
      {"decode_align_args", BM_DecodeAlignArgs},
      {"decode_align_args_new_thread", BM_DecodeAlignArgsNewThread},
  };
  for (const auto& [name, fn] : stages) {
    // Warmed up first, so that allocator and parser buffers are in the state a
    // long-running application keeps them in (the thread variant starts cold anyway).
    auto* stage = benchmark::RegisterBenchmark(name, fn)
                      ->ArgName("fresh_memory")
                      ->Arg(0)
                      ->Arg(1)
                      ->Unit(benchmark::kMillisecond)
                      ->UseRealTime();
    // Reading the arguments takes microseconds against the 20 MB copy each run
    // needs first (made with the timing paused): a minimum time would mean
    // hundreds of thousands of copies, so these stages run a fixed count.
    if (fn == BM_DecodeCallFrame) {
      stage->MinWarmUpTime(0.5)->MinTime(2.0);
    } else {
      stage->Iterations(40);
    }
  }
  benchmark::RegisterBenchmark("engine align_images", BM_Engine)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The pair and the engine's result, made before any timing starts.
  std::cerr << "pair: base " << pair().base.size() << " B, compare " << pair().compare.size()
            << " B; result " << result_png().size() << " B\n";
  const double fresh = fresh_memory_ms_per_mb();
  std::cerr << "first writes to fresh memory: " << fresh << " ms per MB\n";
  benchmark::AddCustomContext("fresh_memory_ms_per_mb", std::to_string(fresh));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
