// Drawing a PDF page into a bitmap: the three PDF libraries Debian packages for C++ side by side, on two
// pages made here with cairo, and our own reader (ReadPdfPage) on the same pages.
//
//   vector   an A4 cross-stitch chart drawn as vectors: 100 x 140 cells of 5.4 pt, a fill in most cells,
//            a stroked symbol (cross, ring or slash) in every third, the thin grid, a thick line every ten
//            cells, the row and column numbers as text (DejaVu, embedded by cairo). Drawn at 600 dpi:
//            4961 x 7016 pixels.
//   scan     an A4 page that is one JPEG of 2480 x 3508 pixels (300 dpi), as a scanner writes it. Drawn at
//            300 dpi, the image's own resolution, as the reader draws such a page.
//
// VectorPoppler, ScanPoppler   poppler through its Qt 6 binding (Splash), antialiasing for graphics and text
// VectorMuPdf, ScanMuPdf       MuPDF (fitz) straight into BGR rows, antialiasing at its default (8 bits)
// VectorQtPdf, ScanQtPdf       Qt PDF (PDFium inside), ARGB32 image, its default (antialiased) options
// VectorReadPdf, ScanReadPdf   our ReadPdfPage: the chosen library and everything around it (the scan test,
//                              the watch thread, the Bitmap); target for the vector page: at most 0.8 x the
//                              slowest library, and 1.5 s on a 2-core machine
// Every one delivers 24-bit pixels: the time includes what each needs to get there from its own format.
//
// After the timings the program compares the libraries' vector pages pixel by pixel (mean difference of a
// channel, share of pixels differing by more than 64 on some channel) and counts, on a strip across the
// grid, the gray levels each draws there (antialiasing makes intermediate levels; none means hard edges).
//
// Measured on the machine this was chosen on (2 cores shared with other builds, load average about 9;
// Debian 12: poppler 22.12, MuPDF 1.21.1, Qt 6.4.2), medians of 5, wall clock (CPU time in brackets):
//   vector at 600 dpi: poppler 2184 ms (777), MuPDF 956 ms (381), Qt PDF 1189 ms (396),
//                      ReadPdfPage 1242 ms (477): 0.57 x the slowest (poppler), within 1.5 s
//   scan at 300 dpi:   poppler  760 ms (277), MuPDF 466 ms (187), Qt PDF  684 ms (254),
//                      ReadPdfPage  562 ms (210), asked for 600 dpi and drawn at the scan's 2480 x 3508
//   pixels of the vector page: mean difference of a channel MuPDF-poppler 2.75 (1.65 % of pixels differ by
//   more than 64: poppler snaps thin lines to whole pixels, "stroke adjustment"), MuPDF-Qt PDF 2.33
//   (0.70 %), poppler-Qt PDF 3.25 (2.51 %); all three antialias (254 to 256 gray levels on the page).
//   ReadPdfPage's pixels are MuPDF's exactly; it costs a quarter more than MuPDF alone, for the display
//   list that lets it look at the page before drawing it.
// MuPDF is chosen. It is as fast as Qt PDF on vectors and the fastest on scans, twice poppler's speed, and
// its core API (public in Debian's package) gives what the reader needs: a device that sees every drawing
// call, so a scanned page is found with its image's pixel size; fz_cookie's abort flag, set from another
// thread, to cancel and to keep the time limit; the security handler telling "needs a password" from a
// wrong one and from damage; its own allocator hooks to cap its memory. poppler's Qt binding hides the
// page's content (its core API is no public Debian package), Qt PDF cannot be interrupted while it draws
// and would bring Qt into the imaging layer.
//
//   build/bench/pdf_bench [--write_pages=FOLDER]   (FOLDER gets vector.pdf, scan.pdf and each library's PNG)
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <mupdf/fitz.h>
#include <poppler/qt6/poppler-qt6.h>
#include <poppler/qt6/poppler-version.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/bitmap.h"
#include "imaging/readers.h"

using namespace petlehod;

namespace {

constexpr double kA4Width = 595.276, kA4Height = 841.89;  // points
constexpr int kVectorDpi = 600;
constexpr int kScanDpi = 300;

// ---------------------------------------------------------------------------------------------------------
// The pages

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<Bytes*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

unsigned Hash(int x, int y) {
  return static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u;
}

Bytes MakeVectorChart() {
  Bytes pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&AppendBytes, &pdf, kA4Width, kA4Height);
  cairo_t* cr = cairo_create(surface);
  constexpr int kColumns = 100, kRows = 140;
  constexpr double kCell = 5.4, kLeft = 27, kTop = 36;
  static const double kPalette[][3] = {{0.85, 0.2, 0.2}, {0.2, 0.6, 0.3}, {0.2, 0.3, 0.8}, {0.9, 0.8, 0.3},
                                       {0.6, 0.3, 0.6}, {0.3, 0.7, 0.8}, {0.95, 0.6, 0.7}, {0.5, 0.4, 0.3}};
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      // Blobs of colour: the colour changes slowly across the chart, some cells stay empty.
      const unsigned h = Hash(column / 4, row / 4);
      if (h % 5 == 0) continue;
      const double* c = kPalette[(h >> 8) % 8];
      cairo_set_source_rgb(cr, c[0], c[1], c[2]);
      cairo_rectangle(cr, kLeft + column * kCell, kTop + row * kCell, kCell, kCell);
      cairo_fill(cr);
      if (Hash(column, row) % 3 != 0) continue;
      const double x = kLeft + column * kCell, y = kTop + row * kCell;
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 0.5);
      switch (Hash(column, row) >> 12 & 3) {
        case 0:
          cairo_move_to(cr, x + 1, y + 1);
          cairo_line_to(cr, x + kCell - 1, y + kCell - 1);
          cairo_move_to(cr, x + kCell - 1, y + 1);
          cairo_line_to(cr, x + 1, y + kCell - 1);
          break;
        case 1:
          cairo_arc(cr, x + kCell / 2, y + kCell / 2, kCell / 3, 0, 2 * M_PI);
          break;
        default:
          cairo_move_to(cr, x + 1, y + kCell - 1);
          cairo_line_to(cr, x + kCell - 1, y + 1);
          break;
      }
      cairo_stroke(cr);
    }
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int i = 0; i <= kColumns; ++i) {
    cairo_set_line_width(cr, i % 10 == 0 ? 1.2 : 0.3);
    cairo_move_to(cr, kLeft + i * kCell, kTop);
    cairo_line_to(cr, kLeft + i * kCell, kTop + kRows * kCell);
    cairo_stroke(cr);
  }
  for (int i = 0; i <= kRows; ++i) {
    cairo_set_line_width(cr, i % 10 == 0 ? 1.2 : 0.3);
    cairo_move_to(cr, kLeft, kTop + i * kCell);
    cairo_line_to(cr, kLeft + kColumns * kCell, kTop + i * kCell);
    cairo_stroke(cr);
  }
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 6);
  for (int i = 10; i <= kColumns; i += 10) {
    cairo_move_to(cr, kLeft + i * kCell - 4, kTop - 3);
    cairo_show_text(cr, std::to_string(i).c_str());
  }
  for (int i = 10; i <= kRows; i += 10) {
    cairo_move_to(cr, kLeft + kColumns * kCell + 3, kTop + (kRows - i) * kCell + 2);
    cairo_show_text(cr, std::to_string(i).c_str());
  }
  cairo_move_to(cr, kLeft, kTop + kRows * kCell + 20);
  cairo_set_font_size(cr, 12);
  cairo_show_text(cr, "Chart 100 x 140 stitches, DMC 310, 321, 699, 725, 797, 3766, 3716, 839");
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

// An A4 page that is one JPEG at 300 dpi: the chart's look, as a scan of a printed chart.
Bytes MakeScan() {
  const int width = static_cast<int>(std::lround(kA4Width / 72 * kScanDpi));
  const int height = static_cast<int>(std::lround(kA4Height / 72 * kScanDpi));
  const Bytes jpeg = EncodeJpeg(JpegInput{.quality = 90}, width, height, [](int x, int y, std::uint8_t* s) {
    const bool line = x % 22 < 2 || y % 22 < 2;
    const unsigned h = Hash(x / 88, y / 88);
    const int noise = static_cast<int>(Hash(x, y) >> 28) - 8;
    const int base = line ? 40 : h % 5 == 0 ? 245 : 120 + static_cast<int>(h >> 8) % 120;
    s[0] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
    s[1] = static_cast<std::uint8_t>(std::clamp(base + noise + (line ? 0 : 20), 0, 255));
    s[2] = static_cast<std::uint8_t>(std::clamp(base + noise - (line ? 0 : 30), 0, 255));
  });
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* kept = new Bytes(jpeg);
  cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, kept->data(), kept->size(),
                              [](void* data) { delete static_cast<Bytes*>(data); }, kept);
  Bytes pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&AppendBytes, &pdf, kA4Width, kA4Height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 72.0 / kScanDpi, 72.0 / kScanDpi);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
  return pdf;
}

// ---------------------------------------------------------------------------------------------------------
// The libraries

// 24-bit BGR rows padded to 4 bytes, as a Bitmap holds them.
struct Pixels {
  int width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;
  void Resize(int w, int h) {
    width = w;
    height = h;
    stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    bytes.assign(stride * static_cast<std::size_t>(h), 0);
  }
  const std::uint8_t* Row(int y) const { return bytes.data() + stride * static_cast<std::size_t>(y); }
};

void FromQImage(const QImage& image, Pixels& out) {
  out.Resize(image.width(), image.height());
  const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(out.bytes.data() + out.stride * y, rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
}

bool RenderPoppler(const Bytes& pdf, int dpi, Pixels& out) {
  const std::unique_ptr<Poppler::Document> document =
      Poppler::Document::loadFromData(QByteArray(reinterpret_cast<const char*>(pdf.data()), static_cast<qsizetype>(pdf.size())));
  if (!document) return false;
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  const std::unique_ptr<Poppler::Page> page = document->page(0);
  if (!page) return false;
  const QImage image = page->renderToImage(dpi, dpi);
  if (image.isNull()) return false;
  FromQImage(image, out);
  return true;
}

bool RenderMuPdf(const Bytes& pdf, int dpi, Pixels& out) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return false;
  bool ok = true;
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(stream);
  fz_var(document);
  fz_var(page);
  fz_var(pixmap);
  fz_var(device);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    stream = fz_open_memory(ctx, pdf.data(), pdf.size());
    document = fz_open_document_with_stream(ctx, "application/pdf", stream);
    page = fz_load_page(ctx, document, 0);
    const fz_matrix ctm = fz_scale(dpi / 72.0f, dpi / 72.0f);
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
    out.Resize(box.x1 - box.x0, box.y1 - box.y0);
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), out.width, out.height, nullptr, 0,
                                     static_cast<int>(out.stride), out.bytes.data());
    pixmap->x = box.x0;
    pixmap->y = box.y0;
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page, device, ctm, nullptr);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, document);
    fz_drop_stream(ctx, stream);
  }
  fz_catch(ctx) { ok = false; }
  fz_drop_context(ctx);
  return ok;
}

bool RenderQtPdf(const QString& path, int dpi, Pixels& out) {
  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) return false;
  const QSizeF points = document.pagePointSize(0);
  const QSize size(static_cast<int>(std::lround(points.width() * dpi / 72)),
                   static_cast<int>(std::lround(points.height() * dpi / 72)));
  const QImage image = document.render(0, size);
  if (image.isNull()) return false;
  // PDFium leaves the paper transparent: white under it, as the other two draw it.
  QImage paper(image.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  {
    QPainter painter(&paper);
    painter.drawImage(0, 0, image);
  }
  FromQImage(paper, out);
  return true;
}

bool RenderOurs(const Bytes& pdf, int dpi, Pixels& out) {
  Bitmap bitmap;
  PageRequest request;
  request.dpi = dpi;
  if (ReadPdfPage(ByteSpan(pdf.data(), pdf.size()), bitmap, request) != PageResult::kDecoded) return false;
  out.Resize(bitmap.Width(), bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memcpy(out.bytes.data() + out.stride * y, bitmap.Row(y), out.stride);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Quality

void Compare(const char* a_name, const Pixels& a, const char* b_name, const Pixels& b) {
  if (a.width != b.width || a.height != b.height) {
    std::printf("%-8s vs %-8s: sizes differ, %d x %d and %d x %d\n", a_name, b_name, a.width, a.height, b.width,
                b.height);
    return;
  }
  double sum = 0;
  std::size_t far = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* p = a.Row(y);
    const std::uint8_t* q = b.Row(y);
    for (int x = 0; x < a.width; ++x) {
      int most = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(p[3 * x + c] - q[3 * x + c]);
        sum += d;
        most = std::max(most, d);
      }
      if (most > 64) ++far;
    }
  }
  const double pixels = static_cast<double>(a.width) * a.height;
  std::printf("%-8s vs %-8s: mean difference %.2f, %.2f %% of pixels differ by more than 64\n", a_name, b_name,
              sum / (3 * pixels), 100.0 * static_cast<double>(far) / pixels);
}

// The gray levels (pixels whose red, green and blue agree) anywhere on the page: black lines and text on
// white paper give 2 with hard edges, many with antialiased ones.
void CountLevels(const char* name, const Pixels& p) {
  std::set<int> levels;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = p.Row(y) + 3 * x;
      if (s[0] == s[1] && s[1] == s[2]) levels.insert(s[0]);
    }
  }
  std::printf("%-8s: %zu gray levels on the page\n", name, levels.size());
}

void WritePng(const std::string& path, const Pixels& p) {
  QImage image(p.bytes.data(), p.width, p.height, static_cast<qsizetype>(p.stride), QImage::Format_BGR888);
  image.save(QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--write_pages=", 0) == 0) {
      write_folder = a.substr(14);
      for (int j = i; j + 1 < argc; ++j)
        argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  if (!StartWindowBench(argc, argv)) return 1;
  QGuiApplication application(argc, argv);

  const Bytes vector = MakeVectorChart();
  const Bytes scan = MakeScan();
  QTemporaryDir folder;
  const QString vector_path = folder.filePath("vector.pdf"), scan_path = folder.filePath("scan.pdf");
  if (!WriteBenchFile(vector_path.toStdString(), vector) || !WriteBenchFile(scan_path.toStdString(), scan))
    return 1;
  std::printf("vector chart: %zu bytes; scan: %zu bytes; poppler %s, MuPDF %s, Qt %s\n", vector.size(),
              scan.size(), Poppler::Version::string().toUtf8().constData(), FZ_VERSION, qVersion());

  Pixels poppler, mupdf, qtpdf, ours;
  const auto bench = [](auto render, Pixels* result) {
    return [render, result](benchmark::State& state) {
      for (auto _ : state) {
        if (!render(*result)) state.SkipWithError("drawing failed");
      }
    };
  };
  Pixels scratch;
  using benchmark::RegisterBenchmark;
  Configure(RegisterBenchmark("VectorPoppler", bench([&](Pixels& p) { return RenderPoppler(vector, kVectorDpi, p); }, &poppler)), 1, 5);
  Configure(RegisterBenchmark("VectorMuPdf", bench([&](Pixels& p) { return RenderMuPdf(vector, kVectorDpi, p); }, &mupdf)), 1, 5);
  Configure(RegisterBenchmark("VectorQtPdf", bench([&](Pixels& p) { return RenderQtPdf(vector_path, kVectorDpi, p); }, &qtpdf)), 1, 5);
  Configure(RegisterBenchmark("VectorReadPdf", bench([&](Pixels& p) { return RenderOurs(vector, kVectorDpi, p); }, &ours)), 1, 5);
  Configure(RegisterBenchmark("ScanPoppler", bench([&](Pixels& p) { return RenderPoppler(scan, kScanDpi, p); }, &scratch)), 1, 5);
  Configure(RegisterBenchmark("ScanMuPdf", bench([&](Pixels& p) { return RenderMuPdf(scan, kScanDpi, p); }, &scratch)), 1, 5);
  Configure(RegisterBenchmark("ScanQtPdf", bench([&](Pixels& p) { return RenderQtPdf(scan_path, kScanDpi, p); }, &scratch)), 1, 5);
  Configure(RegisterBenchmark("ScanReadPdf", bench([&](Pixels& p) { return RenderOurs(scan, 600, p); }, &scratch)), 1, 5);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatio("VectorReadPdf", "VectorPoppler", 0.8);
  reporter.PrintRatio("VectorReadPdf", "VectorQtPdf", 0.8);
  reporter.PrintRatio("VectorReadPdf", "VectorMuPdf", 0);
  reporter.PrintRatio("ScanReadPdf", "ScanPoppler", 0);
  reporter.PrintRatio("ScanReadPdf", "ScanQtPdf", 0);
  std::printf("ScanReadPdf drew the scan at %d x %d (its image's own pixels)\n", scratch.width, scratch.height);

  std::printf("\n");
  Compare("MuPDF", mupdf, "poppler", poppler);
  Compare("MuPDF", mupdf, "Qt PDF", qtpdf);
  Compare("poppler", poppler, "Qt PDF", qtpdf);
  Compare("ours", ours, "MuPDF", mupdf);
  CountLevels("poppler", poppler);
  CountLevels("MuPDF", mupdf);
  CountLevels("Qt PDF", qtpdf);
  if (!write_folder.empty()) {
    WriteBenchFile(write_folder + "/vector.pdf", vector);
    WriteBenchFile(write_folder + "/scan.pdf", scan);
    WritePng(write_folder + "/poppler.png", poppler);
    WritePng(write_folder + "/mupdf.png", mupdf);
    WritePng(write_folder + "/qtpdf.png", qtpdf);
  }
  return 0;
}
