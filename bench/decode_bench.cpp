// Decoding a large chart: our JPEG and JPEG 2000 readers side by side with the plain libraries, on the
// chart of bench_support.h encoded once as JPEG and as lossless JPEG 2000.
//
// JpegLibjpegTurbo     libjpeg-turbo alone, BGR rows into a plain buffer (islow IDCT), as a reference tool
// JpegReadJpeg         our ReadJpeg into a Bitmap; target: at most 1.15 x JpegLibjpegTurbo
// JpegScaled2/4/8      our ReadJpegScaled at 1/2, 1/4, 1/8 (the first frame of a large JPEG, decoded while the full
//                      image is, see ImageIO), one thread; for 1/8 the floor is the entropy decoding of the
//                      whole file, which no scale skips
// LevelsOfChart        the reduced levels of the decoded chart (1/2 … 1/8, down to 1920 x 1080) on all
//                      cores, as the view builds them after an open; target: at most 0.3 x JpegReadJpeg
// Jp2OpenJpeg1Thread   OpenJPEG alone on one thread, no conversion
// Jp2OpenJpegAllCores  OpenJPEG alone on all cores, no conversion (shows what our conversion adds)
// Jp2ReadJpeg2000      our ReadJpeg2000 into a Bitmap, all cores; target: at most 0.6 x Jp2OpenJpeg1Thread
//
// PnmSimple            a straightforward P6 decoder: header, then each row's red, green, blue turned into BGR
// PnmReadPnm           our ReadPnm on the same file; target: at most 1.2 x PnmSimple
// TgaRleSimple         a straightforward run-length Targa decoder (24-bit, bottom-up) into BGR rows
// TgaRleReadTga        our ReadTga on the same file; target: at most 1.2 x TgaRleSimple
// The PNM and Targa files hold 24 megapixels of the chart (6000 x 4000).
//
// Wall-clock medians; the ratios are printed at the end. The JPEG 2000 decodes take several seconds each.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <unistd.h>

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "imaging/bitmap.h"
#include "imaging/readers.h"
#include "imaging/reduced_levels.h"

using namespace petlehod;

namespace {

// ---------------------------------------------------------------------------------------------------------
// The references: the libraries alone

// libjpeg-turbo from memory into a plain BGR buffer, 16 rows a call, as a reference decoder does.
void DecodeJpegPlain(const Bytes& file, std::uint8_t* pixels) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGR;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  const std::size_t stride = (static_cast<std::size_t>(info.output_width) * 3 + 3) & ~std::size_t{3};
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
    for (JDIMENSION k = 0; k < count; ++k) {
      rows[k] = pixels + (info.output_scanline + k) * stride;
    }
    jpeg_read_scanlines(&info, rows, count);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

struct Source {
  const Bytes* bytes;
  std::size_t position = 0;
};

OPJ_SIZE_T SourceRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* source = static_cast<Source*>(user);
  const std::size_t left = source->bytes->size() - source->position;
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t count = std::min<std::size_t>(size, left);
  std::memcpy(buffer, source->bytes->data() + source->position, count);
  source->position += count;
  return count;
}
OPJ_OFF_T SourceSkip(OPJ_OFF_T count, void* user) {
  auto* source = static_cast<Source*>(user);
  const auto left = static_cast<OPJ_OFF_T>(source->bytes->size() - source->position);
  count = std::min(count, left);
  source->position += static_cast<std::size_t>(count);
  return count;
}
OPJ_BOOL SourceSeek(OPJ_OFF_T offset, void* user) {
  auto* source = static_cast<Source*>(user);
  if (offset < 0 || static_cast<std::size_t>(offset) > source->bytes->size()) return OPJ_FALSE;
  source->position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

// OpenJPEG alone: the component planes, nothing more.
void DecodeJp2Plain(const Bytes& file, int threads) {
  Source source{&file};
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_stream_set_user_data(stream, &source, nullptr);
  opj_stream_set_user_data_length(stream, file.size());
  opj_stream_set_read_function(stream, &SourceRead);
  opj_stream_set_skip_function(stream, &SourceSkip);
  opj_stream_set_seek_function(stream, &SourceSeek);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
  opj_set_info_handler(codec, &QuietOpenJpeg, nullptr);
  opj_set_warning_handler(codec, &QuietOpenJpeg, nullptr);
  opj_set_error_handler(codec, &QuietOpenJpeg, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_setup_decoder(codec, &parameters);
  opj_codec_set_threads(codec, threads);
  opj_image_t* image = nullptr;
  const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                  opj_end_decompress(codec, stream);
  benchmark::DoNotOptimize(image->comps[0].data);
  opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  if (!ok) std::exit(1);
}

// ---------------------------------------------------------------------------------------------------------
// The simple formats: 24 megapixels of the chart, and straightforward decoders of them

constexpr int kSimpleWidth = 6000;
constexpr int kSimpleHeight = 4000;
constexpr std::size_t kSimpleStride = kSimpleWidth * 3;  // a multiple of 4

// The chart's top left 6000 x 4000 as a raw pixmap.
Bytes MakeSimplePpm(const Bytes& chart) {
  Bytes b;
  PutText(b, "P6\n" + std::to_string(kSimpleWidth) + " " + std::to_string(kSimpleHeight) + "\n255\n");
  for (int y = 0; y < kSimpleHeight; ++y) {
    const std::uint8_t* row = chart.data() + kChartStride * y;
    for (int x = 0; x < kSimpleWidth; ++x)
      b.insert(b.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return b;
}

// The same as a run-length coded 24-bit Targa, bottom row first, runs not crossing rows.
Bytes MakeSimpleTga(const Bytes& chart) {
  Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(b, kSimpleWidth);
  Put16(b, kSimpleHeight);
  Put8(b, 24);
  Put8(b, 0);
  for (int y = kSimpleHeight - 1; y >= 0; --y) {
    const std::uint8_t* row = chart.data() + kChartStride * y;
    for (int x = 0; x < kSimpleWidth;) {
      const auto same = [&](int a, int c) { return std::memcmp(row + 3 * a, row + 3 * c, 3) == 0; };
      int run = 1;
      while (x + run < kSimpleWidth && run < 128 && same(x, x + run))
        ++run;
      if (run > 1) {
        Put8(b, 0x80 | (run - 1));
        b.insert(b.end(), row + 3 * x, row + 3 * x + 3);
      } else {
        int literal = 1;
        while (x + literal < kSimpleWidth && literal < 128 && !same(x + literal - 1, x + literal))
          ++literal;
        Put8(b, literal - 1);
        b.insert(b.end(), row + 3 * x, row + 3 * (x + literal));
        run = literal;
      }
      x += run;
    }
  }
  return b;
}

// A P6 file with maximum 255: the header's four fields, then every row's samples turned around.
void DecodePpmSimple(const Bytes& file, std::uint8_t* pixels) {
  int width = 0, height = 0, max = 0, consumed = 0;
  std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %d %d %d%n", &width, &height, &max, &consumed);
  const std::uint8_t* p = file.data() + consumed + 1;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + stride * y;
    for (int x = 0; x < width; ++x, p += 3) {
      row[3 * x] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
  }
}

// A run-length coded 24-bit Targa stored bottom row first: packets of repeated or literal pixels.
void DecodeTgaSimple(const Bytes& file, std::uint8_t* pixels) {
  const int width = file[12] | file[13] << 8;
  const int height = file[14] | file[15] << 8;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::uint8_t* p = file.data() + 18 + file[0];
  int left = 0;
  bool repeat = false;
  for (int y = height - 1; y >= 0; --y) {
    std::uint8_t* out = pixels + stride * y;
    for (int x = 0; x < width; ++x, out += 3) {
      if (left == 0) {
        left = (*p & 0x7F) + 1;
        repeat = (*p++ & 0x80) != 0;
      }
      std::memcpy(out, p, 3);
      if (!repeat || left == 1) p += 3;
      --left;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  auto start = std::chrono::steady_clock::now();
  const Bytes chart = MakeChart();
  std::printf("chart %d x %d made in %.1f s\n", kChartWidth, kChartHeight, SecondsSince(start));
  start = std::chrono::steady_clock::now();
  const Bytes jpeg = EncodeChartJpeg(chart);
  std::printf("JPEG q90 4:2:0: %zu bytes, %.1f s\n", jpeg.size(), SecondsSince(start));
  start = std::chrono::steady_clock::now();
  const Bytes jp2 = EncodeChartJp2(chart);
  if (jp2.empty()) {
    std::fprintf(stderr, "JPEG 2000 encoding failed\n");
    return 1;
  }
  std::printf("JP2 lossless: %zu bytes, %.1f s\n", jp2.size(), SecondsSince(start));
  const Bytes ppm = MakeSimplePpm(chart);
  const Bytes tga = MakeSimpleTga(chart);
  std::printf("PPM: %zu bytes, Targa run-length coded: %zu bytes\n", ppm.size(), tga.size());
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::fflush(stdout);

  // The reference decodes into a buffer allocated once, as a tool that reuses its buffer does; ours gets a
  // fresh bitmap per decode, as each opened file does.
  const std::unique_ptr<std::uint8_t[]> plain(new std::uint8_t[kChartStride * kChartHeight]);
  Bitmap jpeg_result, jp2_result;

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto libjpeg_turbo = [&](benchmark::State& state) {
    for (auto _ : state) {
      DecodeJpegPlain(jpeg, plain.get());
    }
  };
  const auto read_jpeg = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpeg(ByteSpan(jpeg.data(), jpeg.size()), out)) state.SkipWithError("ReadJpeg failed");
      jpeg_result = std::move(out);
    }
  };
  const auto read_jpeg_scaled = [&](benchmark::State& state, int shift) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpegScaled(ByteSpan(jpeg.data(), jpeg.size()), shift, out)) {
        state.SkipWithError("ReadJpegScaled failed");
      }
    }
  };
  const auto levels = [&](benchmark::State& state) {
    if (jpeg_result.IsEmpty()) ReadJpeg(ByteSpan(jpeg.data(), jpeg.size()), jpeg_result);
    for (auto _ : state) {
      const ReducedLevels built = ReducedLevels::Build(jpeg_result, 1920, 1080, cores);
      if (built.Empty()) state.SkipWithError("no levels");
      benchmark::DoNotOptimize(built.Levels().data());
    }
  };
  const auto openjpeg = [&](benchmark::State& state, int threads) {
    for (auto _ : state) {
      DecodeJp2Plain(jp2, threads);
    }
  };
  const auto read_jpeg2000 = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpeg2000(ByteSpan(jp2.data(), jp2.size()), out)) state.SkipWithError("ReadJpeg2000 failed");
      jp2_result = std::move(out);
    }
  };
  const std::unique_ptr<std::uint8_t[]> simple(new std::uint8_t[kSimpleStride * kSimpleHeight]);
  Bitmap ppm_result, tga_result;
  const auto simple_decode = [&](benchmark::State& state, void (*decode)(const Bytes&, std::uint8_t*),
                                 const Bytes* file) {
    for (auto _ : state) {
      decode(*file, simple.get());
      benchmark::DoNotOptimize(simple.get());
    }
  };
  const auto read_simple = [&](benchmark::State& state, bool (*read)(ByteSpan, Bitmap&), const Bytes* file,
                               Bitmap* result) {
    for (auto _ : state) {
      Bitmap out;
      if (!read(ByteSpan(file->data(), file->size()), out)) state.SkipWithError("the reader failed");
      *result = std::move(out);
    }
  };
  Configure(benchmark::RegisterBenchmark("PnmSimple", simple_decode, &DecodePpmSimple, &ppm), 5, 5);
  Configure(benchmark::RegisterBenchmark("PnmReadPnm", read_simple, &ReadPnm, &ppm, &ppm_result), 5, 5);
  Configure(benchmark::RegisterBenchmark("TgaRleSimple", simple_decode, &DecodeTgaSimple, &tga), 5, 5);
  Configure(benchmark::RegisterBenchmark("TgaRleReadTga", read_simple, &ReadTga, &tga, &tga_result), 5, 5);
  Configure(benchmark::RegisterBenchmark("JpegLibjpegTurbo", libjpeg_turbo), 3, 5);
  Configure(benchmark::RegisterBenchmark("JpegReadJpeg", read_jpeg), 3, 5);
  Configure(benchmark::RegisterBenchmark("JpegScaled2", read_jpeg_scaled, 1), 3, 5);
  Configure(benchmark::RegisterBenchmark("JpegScaled4", read_jpeg_scaled, 2), 3, 5);
  Configure(benchmark::RegisterBenchmark("JpegScaled8", read_jpeg_scaled, 3), 3, 5);
  Configure(benchmark::RegisterBenchmark("LevelsOfChart", levels), 5, 5);
  Configure(benchmark::RegisterBenchmark("Jp2OpenJpeg1Thread", openjpeg, 1), 1, 3);
  Configure(benchmark::RegisterBenchmark("Jp2OpenJpegAllCores", openjpeg, cores), 1, 3);
  Configure(benchmark::RegisterBenchmark("Jp2ReadJpeg2000", read_jpeg2000), 1, 3);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  reporter.PrintRatio("PnmReadPnm", "PnmSimple", 1.2);
  reporter.PrintRatio("TgaRleReadTga", "TgaRleSimple", 1.2);
  reporter.PrintRatio("JpegReadJpeg", "JpegLibjpegTurbo", 1.15);
  reporter.PrintRatio("LevelsOfChart", "JpegReadJpeg", 0.3);
  reporter.PrintRatio("JpegScaled2", "JpegReadJpeg", 0);
  reporter.PrintRatio("JpegScaled4", "JpegReadJpeg", 0);
  reporter.PrintRatio("JpegScaled8", "JpegReadJpeg", 0);
  reporter.PrintRatio("Jp2ReadJpeg2000", "Jp2OpenJpeg1Thread", 0.6);
  reporter.PrintRatio("Jp2ReadJpeg2000", "Jp2OpenJpegAllCores", 0);  // what our conversion adds

  // The readers must have done the same work: ReadJpeg gives libjpeg-turbo's pixels, and the lossless
  // JPEG 2000 gives back the chart itself.
  const auto same_rows = [&](const Bitmap& bitmap, const std::uint8_t* expected) {
    if (bitmap.Width() != kChartWidth || bitmap.Height() != kChartHeight ||
        bitmap.Format() != PixelFormat::ie24RGB) {
      return false;
    }
    for (int y = 0; y < kChartHeight; ++y) {
      if (std::memcmp(bitmap.Row(y), expected + kChartStride * y, kChartStride) != 0) return false;
    }
    return true;
  };
  // Both simple formats hold the chart's top left 6000 x 4000 exactly.
  const auto same_crop = [&](const Bitmap& bitmap) {
    if (bitmap.Width() != kSimpleWidth || bitmap.Height() != kSimpleHeight ||
        bitmap.Format() != PixelFormat::ie24RGB) {
      return false;
    }
    for (int y = 0; y < kSimpleHeight; ++y) {
      if (std::memcmp(bitmap.Row(y), chart.data() + kChartStride * y, kSimpleStride) != 0) return false;
    }
    return true;
  };
  if (!ppm_result.IsEmpty())
    std::printf("ReadPnm pixels equal the chart: %s\n", same_crop(ppm_result) ? "yes" : "NO");
  if (!tga_result.IsEmpty())
    std::printf("ReadTga pixels equal the chart: %s\n", same_crop(tga_result) ? "yes" : "NO");
  if (!jpeg_result.IsEmpty()) {
    std::printf("ReadJpeg pixels equal libjpeg-turbo's: %s\n",
                same_rows(jpeg_result, plain.get()) ? "yes" : "NO");
  }
  if (!jp2_result.IsEmpty()) {
    std::printf("ReadJpeg2000 pixels equal the chart: %s\n",
                same_rows(jp2_result, chart.data()) ? "yes" : "NO");
  }
  return 0;
}
