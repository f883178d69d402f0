// Saving and restoring the view state of a 48-megapixel image, side by side with zlib's own deflate and
// inflate of the same data. For the chart (MakeChart) and the photo (MakePhoto), 8000 x 6000 at 24 bits:
//
// Zlib6Deflate/<image>  zlib's deflate at level 6 of the raw rows into one zlib stream, output buffer ready
// Save/<image>          EncodeViewState of a view showing the image: the whole file laid out in memory;
//                       target: at most 0.5 x Zlib6Deflate, the image stream at most 15 % larger than zlib's
// SaveFile/<image>      WriteViewStateFile: the same written to a new file, synced, renamed over the old one
// ZlibInflate/<image>   zlib's inflate of the file's image stream, output buffer ready
// Restore/<image>       ReadViewState of the file's bytes into a new bitmap; target: at most 0.6 x
// ZlibInflate RestoreFile/<image>   ReadViewStateFile: the file read (from the page cache), then the same
//
// For a scanned chart (the chart through JPEG, whose artefacts hardly compress), resuming against opening
// the JPEG afresh:
// OpenJpeg/scan           DecodeImageFile of the JPEG: the fresh open
// ResumeWholeBlock/scan   the restore before: the file's image block read whole, then inflated at once
// ResumeFile/scan         ReadViewStateFile: the block inflated as it is read; target: at most 0.9 x OpenJpeg
// and the peak memory of each (target for ResumeFile: at most 1.05 x OpenJpeg's).
//
// After the table: the sizes, and the peak memory of a save and of a restore above what the process held
// before (the image itself, for a save), against the budget of raw image + compressed size + 64 MiB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "bench_support.h"
#include "imaging/image_formats.h"
#include "imaging/whole_file.h"
#include "persistence/view_state_file.h"

using namespace petlehod;

namespace {

// Kilobytes of one line of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  }
  return -1;
}

// The most memory the process held while `work` ran, above what it held before, in bytes.
long PeakAbove(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
  const long before = StatusKb("VmRSS:");
  work();
  return (StatusKb("VmHWM:") - before) * 1024;
}

Bitmap ToBitmap(const Bytes& bgr) {
  Bitmap bitmap;
  if (!bitmap.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB) ||
      bitmap.RowLength() != kChartStride) {
    std::fprintf(stderr, "cannot hold the image\n");
    std::exit(1);
  }
  std::memcpy(bitmap.Row(0), bgr.data(), bgr.size());
  return bitmap;
}

// The view's state with the image and a band across its top.
ViewState ViewShowing(const Bitmap& image) {
  ViewState s;
  s.selection.mask_width = image.Width();
  s.selection.mask_height = image.Height();
  s.selection.polygon = {{0, 0}, {image.Width() - 1, 0}, {image.Width() - 1, 33}, {0, 33}};
  s.selection.polygon_bounds = {0, 0, image.Width() - 1, 33};
  s.selection.selected = true;
  s.selection.mask_bounds = {0, 0, image.Width() - 2, 32};
  s.view.selection_options = 0x0C66;
  s.layers.emplace_back().image_source = &image;
  return s;
}

std::size_t ZlibDeflate(const Bytes& in, Bytes& out) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return result == Z_STREAM_END ? size : 0;
}

std::size_t ZlibInflate(ByteSpan in, Bytes& out) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  inflateEnd(&z);
  return result == Z_STREAM_END ? size : 0;
}

// The image block's zlib stream inside a file this program wrote (one layer, no name, no user data).
ByteSpan ImageStream(const Bytes& file) {
  const std::string_view marker = "IMAGEENLAYERS";
  const auto layers = std::search(file.begin(), file.end(), marker.begin(), marker.end()) - file.begin();
  std::int64_t offset = 0;
  std::memcpy(&offset, file.data() + layers + 25 + 57, 8);
  std::int32_t length = 0;
  std::memcpy(&length, file.data() + offset, 4);
  return ByteSpan(file.data() + offset + 4, static_cast<std::size_t>(length));
}

struct Subject {
  std::string name;
  Bytes raw;
  Bitmap image;
  ViewState state;
  Bytes file;
  std::string path;
  std::size_t zlib_size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QTemporaryDir folder;

  std::vector<std::unique_ptr<Subject>> subjects;
  for (const char* name : {"chart", "photo"}) {
    auto s = std::make_unique<Subject>();
    s->name = name;
    s->raw = s->name == "chart" ? MakeChart() : MakePhoto();
    s->image = ToBitmap(s->raw);
    s->state = ViewShowing(s->image);
    s->file = EncodeViewState(s->state).Joined();
    s->path = QFile::encodeName(QDir(folder.path()).filePath(QString::fromStdString(s->name) + ".data"))
                  .toStdString();
    WriteViewStateFile(s->path, s->state);
    subjects.push_back(std::move(s));
  }

  // The scanned chart: the JPEG, and the state file of its decoded pixels.
  const Bytes scan_jpeg = EncodeChartJpeg(MakeChart());
  const std::string scan_jpeg_path = QFile::encodeName(QDir(folder.path()).filePath("scan.jpg")).toStdString();
  const std::string scan_state_path = QFile::encodeName(QDir(folder.path()).filePath("scan.data")).toStdString();
  if (!WriteBenchFile(scan_jpeg_path, scan_jpeg)) return 1;
  {
    Bitmap scan;
    if (!DecodeImageFile(scan_jpeg_path, scan)) return 1;
    ViewState state = ViewShowing(scan);
    WriteViewStateFile(scan_state_path, state);
  }
  const auto open_jpeg = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!DecodeImageFile(scan_jpeg_path, out)) state.SkipWithError("not decoded");
      state.PauseTiming();
      out = Bitmap();
      state.ResumeTiming();
    }
  };
  const auto resume_whole_block = [&](benchmark::State& state) {
    for (auto _ : state) {
      FileBytes bytes;
      ViewState loaded;
      if (!ReadWholeFile(scan_state_path, bytes).ok() || ReadViewState(bytes.Span(), loaded) != ViewStateRead::kLoaded)
        state.SkipWithError("not loaded");
      state.PauseTiming();
      loaded = ViewState();
      bytes = FileBytes();
      state.ResumeTiming();
    }
  };
  const auto resume_file = [&](benchmark::State& state) {
    for (auto _ : state) {
      ViewState loaded;
      FileStretch block;
      if (ReadViewStateFile(scan_state_path, loaded, &block) != ViewStateRead::kLoaded)
        state.SkipWithError("not loaded");
      state.PauseTiming();
      loaded = ViewState();
      state.ResumeTiming();
    }
  };
  Configure(benchmark::RegisterBenchmark("OpenJpeg/scan", open_jpeg), 1, 5);
  Configure(benchmark::RegisterBenchmark("ResumeWholeBlock/scan", resume_whole_block), 1, 5);
  Configure(benchmark::RegisterBenchmark("ResumeFile/scan", resume_file), 1, 5);

  for (const auto& subject : subjects) {
    Subject& s = *subject;
    const std::string tag = "/" + s.name;
    const auto zlib_deflate = [&s](benchmark::State& state) {
      Bytes out(deflateBound(nullptr, static_cast<uLong>(s.raw.size())), 1);
      for (auto _ : state) {
        s.zlib_size = ZlibDeflate(s.raw, out);
        if (s.zlib_size == 0) state.SkipWithError("deflate failed");
      }
    };
    const auto save = [&s](benchmark::State& state) {
      for (auto _ : state)
        benchmark::DoNotOptimize(EncodeViewState(s.state).Size());
    };
    const auto save_file = [&s](benchmark::State& state) {
      for (auto _ : state)
        WriteViewStateFile(s.path, s.state);
    };
    const auto zlib_inflate = [&s](benchmark::State& state) {
      const ByteSpan stream = ImageStream(s.file);
      Bytes out(s.raw.size() + 4096, 1);
      for (auto _ : state) {
        if (ZlibInflate(stream, out) == 0) state.SkipWithError("inflate failed");
      }
    };
    // The restored image is freed outside the timing: a program starting up has no image to free.
    const auto restore = [&s](benchmark::State& state) {
      for (auto _ : state) {
        ViewState loaded;
        if (ReadViewState(s.file, loaded) != ViewStateRead::kLoaded) state.SkipWithError("not loaded");
        state.PauseTiming();
        loaded = ViewState();
        state.ResumeTiming();
      }
    };
    const auto restore_file = [&s](benchmark::State& state) {
      for (auto _ : state) {
        ViewState loaded;
        if (ReadViewStateFile(s.path, loaded) != ViewStateRead::kLoaded) state.SkipWithError("not loaded");
        state.PauseTiming();
        loaded = ViewState();
        state.ResumeTiming();
      }
    };
    Configure(benchmark::RegisterBenchmark(("Zlib6Deflate" + tag).c_str(), zlib_deflate), 1, 3);
    Configure(benchmark::RegisterBenchmark(("Save" + tag).c_str(), save), 1, 5);
    Configure(benchmark::RegisterBenchmark(("SaveFile" + tag).c_str(), save_file), 1, 5);
    Configure(benchmark::RegisterBenchmark(("ZlibInflate" + tag).c_str(), zlib_inflate), 1, 5);
    Configure(benchmark::RegisterBenchmark(("Restore" + tag).c_str(), restore), 1, 5);
    Configure(benchmark::RegisterBenchmark(("RestoreFile" + tag).c_str(), restore_file), 1, 5);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("ResumeFile/scan", "OpenJpeg/scan", 0.9);
  reporter.PrintRatio("ResumeWholeBlock/scan", "OpenJpeg/scan", 0);
  {
    const long jpeg_peak = PeakAbove([&] {
      Bitmap out;
      DecodeImageFile(scan_jpeg_path, out);
    });
    const long whole_peak = PeakAbove([&] {
      FileBytes bytes;
      ViewState loaded;
      ReadWholeFile(scan_state_path, bytes);
      ReadViewState(bytes.Span(), loaded);
    });
    const long resume_peak = PeakAbove([&] {
      ViewState loaded;
      FileStretch block;
      ReadViewStateFile(scan_state_path, loaded, &block);
    });
    std::printf(
        "scan: peak memory of a fresh open (JPEG) %.1f MiB, of a resume reading the block whole %.1f MiB, "
        "of a resume inflating as it reads %.1f MiB (%.3f x the fresh open; target <= 1.05: %s)\n",
        jpeg_peak / 1048576.0, whole_peak / 1048576.0, resume_peak / 1048576.0,
        static_cast<double>(resume_peak) / static_cast<double>(jpeg_peak),
        resume_peak <= jpeg_peak * 1.05 ? "met" : "MISSED");
  }
  for (const auto& subject : subjects) {
    Subject& s = *subject;
    const std::string tag = "/" + s.name;
    reporter.PrintRatio("Save" + tag, "Zlib6Deflate" + tag, 0.5);
    reporter.PrintRatio("SaveFile" + tag, "Zlib6Deflate" + tag, 0);
    reporter.PrintRatio("Restore" + tag, "ZlibInflate" + tag, 0.6);
    reporter.PrintRatio("RestoreFile" + tag, "ZlibInflate" + tag, 0);
  }
  for (const auto& subject : subjects) {
    Subject& s = *subject;
    const std::size_t stream = ImageStream(s.file).size();
    if (s.zlib_size == 0) {
      Bytes out(deflateBound(nullptr, static_cast<uLong>(s.raw.size())));
      s.zlib_size = ZlibDeflate(s.raw, out);
    }
    std::printf(
        "%s: raw %zu B, zlib level 6 %zu B, our image stream %zu B (%.3f x zlib's; target <= 1.15), "
        "file %zu B\n",
        s.name.c_str(), s.raw.size(), s.zlib_size, stream,
        static_cast<double>(stream) / static_cast<double>(s.zlib_size), s.file.size());
    // Memory: the image is held; a save adds its buffers, a restore its file and the new image.
    const double budget_mib = static_cast<double>(s.raw.size() + stream) / 1048576.0 + 64;
    const long save_peak = PeakAbove([&s] { WriteViewStateFile(s.path, s.state); });
    const long restore_peak = PeakAbove([&s] {
      ViewState loaded;
      ReadViewStateFile(s.path, loaded);
    });
    const double raw_mib = static_cast<double>(s.raw.size()) / 1048576.0;
    std::printf(
        "%s: peak memory of a save %.1f MiB (the image %.1f MiB + %.1f MiB), of a restore %.1f MiB; "
        "budget %.1f MiB (%s)\n",
        s.name.c_str(), raw_mib + save_peak / 1048576.0, raw_mib, save_peak / 1048576.0,
        restore_peak / 1048576.0, budget_mib,
        raw_mib + save_peak / 1048576.0 < budget_mib && restore_peak / 1048576.0 < budget_mib ? "met"
                                                                                              : "MISSED");
  }
  return 0;
}
