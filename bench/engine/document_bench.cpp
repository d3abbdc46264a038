// One page of a PDF rendered through ornivo-render (a helper process per
// render, as the window and ornivo-diff do) at the three resolutions offered.

#include <benchmark/benchmark.h>

#include "document/document.hpp"
#include "support/document_files.hpp"

namespace {

void render_a4_text_page(benchmark::State& state) {
  const auto pdf = ornivo::test::pdf_bytes({{.lines = ornivo::test::prose_lines(0, 52)}});
  const auto document = ornivo::document::Document::open(pdf);
  if (!document) {
    state.SkipWithError(document.error().message.c_str());
    return;
  }
  const double dpi = double(state.range(0));
  for (auto _ : state) {
    const auto page = document->render(0, dpi);
    if (!page) state.SkipWithError(page.error().message.c_str());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(render_a4_text_page)->Arg(150)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void open_ten_thousand_pages(benchmark::State& state) {
  const auto pdf = ornivo::test::blank_pdf_bytes(10000, 595, 842);
  for (auto _ : state) {
    const auto document = ornivo::document::Document::open(pdf);
    if (!document) state.SkipWithError(document.error().message.c_str());
    benchmark::DoNotOptimize(document);
  }
}
BENCHMARK(open_ten_thousand_pages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
