// Files with pages, made at test time by other writers: PDF drawn by cairo, turned into a scan by img2pdf
// and encrypted by qpdf; TIFF pages joined by tiffcp, GIF frames arranged by gifsicle, DCX and icons written
// by ImageMagick. Each page is decoded through the extension table as the window asks for it, and counted.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_formats.h"
#include "imaging/readers.h"
#include "support/tool_folder.h"
#include "support/fuzz_corpus.h"

using namespace petlehod;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

using Folder = ToolFolder;


// A picture of solid colours in rectangles, as a plain PPM for the tools to convert.
struct Box {
  int x0, y0, x1, y1;
  Rgb colour;
};

std::string Ppm(int width, int height, Rgb background, const std::vector<Box>& boxes = {}) {
  std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = background;
      for (const Box& b : boxes) {
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) c = b.colour;
      }
      text += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
  }
  return text;
}

Rgb ColourAt(const Bitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.Row(y);
  switch (bitmap.Format()) {
    case PixelFormat::ie8g:
      return {row[x], row[x], row[x]};
    case PixelFormat::ie8p: {
      const PaletteEntry e = bitmap.Palette().at(row[x]);
      return {e.r, e.g, e.b};
    }
    case PixelFormat::ie24RGB:
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
      return {-1, -1, -1};
  }
}

int AlphaAt(const Bitmap& bitmap, int x, int y) {
  return bitmap.HasAlpha() ? bitmap.AlphaRow(y)[x] : 255;
}

// ---------------------------------------------------------------------------------------------------------
// PDF made with cairo

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Page 1: 72 x 72 pt (one inch), white, a black grid of 1-pt lines every 18 pt (centred on 18, 36, 54).
// Page 2: 144 x 72 pt, red on the left half, blue on the right.
Bytes MakeGridPdf() {
  Bytes pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&AppendBytes, &pdf, 72, 72);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  for (int i = 18; i < 72; i += 18) {
    cairo_move_to(cr, i, 0);
    cairo_line_to(cr, i, 72);
    cairo_move_to(cr, 0, i);
    cairo_line_to(cr, 72, i);
  }
  cairo_stroke(cr);
  cairo_show_page(cr);
  cairo_pdf_surface_set_size(surface, 144, 72);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 72, 72);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 72, 0, 72, 72);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

// A 60 x 40 pixel picture (red, a blue square at 20..40 x 10..30) placed on a 72 x 48 pt page, and a line
// drawn over it when `marked`: a page that is more than its image.
Bytes MakeImagePagePdf(bool marked) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 60, 40);
  cairo_surface_flush(image);
  for (int y = 0; y < 40; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image) +
                                                 y * cairo_image_surface_get_stride(image));
    for (int x = 0; x < 60; ++x)
      row[x] = x >= 20 && x < 40 && y >= 10 && y < 30 ? 0x0000FF : 0xFF0000;
  }
  cairo_surface_mark_dirty(image);
  Bytes pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&AppendBytes, &pdf, 72, 48);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 72.0 / 60, 48.0 / 40);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  if (marked) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 0, 1);
    cairo_line_to(cr, 10, 1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
  return pdf;
}

// A PDF written by hand (MuPDF finds the objects without a cross-reference table, as any reader repairs
// one): `objects` are the bodies of objects 1, 2, ...; object 1 is the catalogue.
std::string HandPdf(const std::vector<std::string>& objects) {
  std::string text = "%PDF-1.4\n";
  for (std::size_t i = 0; i < objects.size(); ++i)
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  return text + "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\n%%EOF\n";
}

std::string Stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One page of `media_box` whose content is `content`, with form XObjects /X1 ... as `forms` give them.
std::string OnePagePdf(const std::string& media_box, const std::string& content,
                       const std::vector<std::string>& forms = {}) {
  std::string resources = "<< /XObject << ";
  for (std::size_t i = 0; i < forms.size(); ++i)
    resources += "/X" + std::to_string(i + 1) + " " + std::to_string(i + 5) + " 0 R ";
  resources += ">> >>";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] /Resources " + resources +
          " /Contents 4 0 R >>",
      Stream("", content)};
  for (const std::string& form : forms)
    objects.push_back(Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + resources, form));
  return HandPdf(objects);
}

// A page that takes a very long time to draw: form 1 draws form 2 twenty times, and so on down six
// levels, the last filling a rectangle: 64 million fills.
std::string EndlessPdf() {
  std::vector<std::string> forms;
  for (int level = 1; level <= 6; ++level) {
    std::string body;
    for (int i = 0; i < 20; ++i)
      body += "/X" + std::to_string(level + 1) + " Do\n";
    forms.push_back(body);
  }
  forms.push_back("0.5 g 10 10 50 50 re f");
  return OnePagePdf("0 0 100 100", "/X1 Do", forms);
}

// An input of the PDF fuzz target: a byte choosing page 0 (or with the password), then the file.
Bytes PdfFuzzInput(const Bytes& pdf, bool password = false) {
  Bytes input = {static_cast<std::uint8_t>(password ? 0x04 : 0x00)};
  input.insert(input.end(), pdf.begin(), pdf.end());
  return input;
}

class PdfPagesTest : public ::testing::Test {
 protected:
  Folder folder_;

  PageResult Decode(const std::string& name, Bitmap& out, PageRequest request = {}) {
    return DecodeImageFilePage(folder_.Path(name), out, request);
  }
};

TEST_F(PdfPagesTest, VectorPagesAreDrawnAtTheRequestedResolution) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  const Bytes pdf = MakeGridPdf();
  folder_.Write("grid.PDF", pdf);
  AddToFuzzCorpus("pdf", "grid.pdf", PdfFuzzInput(pdf));
  EXPECT_EQ(CountImagePages(folder_.Path("grid.PDF")), 2);

  // At 600 dpi a point is 25/3 pixels: the 1-pt line at 18 pt covers pixels 146 to 154.
  const struct {
    int page, dpi, width, height;
    std::vector<std::pair<std::pair<int, int>, Rgb>> pixels;  // (x, y) -> colour
  } cases[] = {
      {0, 600, 600, 600, {{{150, 75}, kBlack}, {{300, 300}, kBlack}, {{75, 75}, kWhite}, {{220, 520}, kWhite}}},
      {0, 144, 144, 144, {{{36, 20}, kBlack}, {{20, 36}, kBlack}, {{18, 18}, kWhite}, {{130, 130}, kWhite}}},
      {1, 600, 1200, 600, {{{10, 10}, kRed}, {{590, 590}, kRed}, {{610, 10}, kBlue}, {{1190, 590}, kBlue}}},
      {1, 72, 144, 72, {{{0, 0}, kRed}, {{70, 71}, kRed}, {{73, 0}, kBlue}, {{143, 71}, kBlue}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " at " + std::to_string(c.dpi) + " dpi");
    Bitmap out;
    PageRequest request;
    request.page = c.page;
    request.dpi = c.dpi;
    ASSERT_EQ(Decode("grid.PDF", out, request), PageResult::kDecoded);
    EXPECT_EQ(out.Format(), PixelFormat::ie24RGB);
    EXPECT_FALSE(out.HasAlpha());
    EXPECT_EQ(out.Width(), c.width);
    EXPECT_EQ(out.Height(), c.height);
    for (const auto& [at, colour] : c.pixels)
      EXPECT_EQ(ColourAt(out, at.first, at.second), colour) << at.first << ", " << at.second;
  }
  // Antialiased: a line's edge that falls inside a pixel (18 pt - 0.5 pt = 145.8 px) comes out gray.
  Bitmap out;
  ASSERT_EQ(Decode("grid.PDF", out), PageResult::kDecoded);
  const Rgb edge = ColourAt(out, 145, 75);
  EXPECT_GT(edge.r, 0);
  EXPECT_LT(edge.r, 255);

  // Page 0 is what opening the file gives; there is no third page.
  Bitmap first;
  ASSERT_TRUE(DecodeImageFile(folder_.Path("grid.PDF"), first));
  EXPECT_EQ(first.Width(), 600);
  PageRequest third;
  third.page = 2;
  EXPECT_EQ(Decode("grid.PDF", out, third), PageResult::kNotDecoded);
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(PdfPagesTest, APageThatIsOneImageIsDrawnAtTheImagesOwnResolution) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  // img2pdf makes the page of a PNG as a scanner's software does: 60 x 40 pixels at 50 dpi, a page of
  // 86.4 x 57.6 pt that would be 720 x 480 pixels at 600 dpi.
  folder_.Write("scan.ppm", Ppm(60, 40, kRed, {{20, 10, 40, 30, kBlue}}));
  ASSERT_TRUE(RunQuietly({"convert", folder_.Path("scan.ppm"), folder_.Path("scan.png")}));
  ASSERT_TRUE(RunQuietly({"img2pdf", "--imgsize", "50dpi", "-o", folder_.Path("img2pdf.pdf"), folder_.Path("scan.png")}));
  folder_.Write("cairo.pdf", MakeImagePagePdf(false));
  folder_.Write("marked.pdf", MakeImagePagePdf(true));
  AddToFuzzCorpus("pdf", "scan.pdf", PdfFuzzInput(folder_.Read("img2pdf.pdf")));

  const struct {
    std::string name;
    int dpi, width, height;
  } cases[] = {
      {"img2pdf.pdf", 600, 60, 40},
      {"img2pdf.pdf", 72, 60, 40},  // the image's resolution, whatever was asked
      // cairo puts the image on a 72 x 48 pt page: 60 pixels over 72 pt and 40 over 48, the same both ways
      {"cairo.pdf", 600, 60, 40},
      // a line drawn over the image: a page like any other, drawn at the resolution asked for
      {"marked.pdf", 600, 600, 400},
      {"marked.pdf", 144, 144, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.dpi));
    Bitmap out;
    PageRequest request;
    request.dpi = c.dpi;
    ASSERT_EQ(Decode(c.name, out, request), PageResult::kDecoded);
    ASSERT_EQ(out.Width(), c.width);
    ASSERT_EQ(out.Height(), c.height);
    const int sx = c.width / 60, sy = c.height / 40;  // pixels of the page per pixel of the image
    EXPECT_EQ(ColourAt(out, 5 * sx, 35 * sy), kRed);
    EXPECT_EQ(ColourAt(out, 30 * sx, 20 * sy), kBlue);
    if (c.width == 60) {
      // One for one: the image's pixels exactly, up to its very edges.
      EXPECT_EQ(ColourAt(out, 19, 10), kRed);
      EXPECT_EQ(ColourAt(out, 20, 10), kBlue);
      EXPECT_EQ(ColourAt(out, 39, 29), kBlue);
      EXPECT_EQ(ColourAt(out, 40, 29), kRed);
    }
  }
}

TEST_F(PdfPagesTest, EncryptedDocumentsAskForTheirPassword) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  folder_.Write("plain.pdf", MakeGridPdf());
  ASSERT_TRUE(RunQuietly({"qpdf", "--encrypt", "петля", "owner", "256", "--", folder_.Path("plain.pdf"),
                   folder_.Path("locked.pdf")}));
  ASSERT_TRUE(RunQuietly({"qpdf", "--encrypt", "knit", "owner", "128", "--use-aes=y", "--", folder_.Path("plain.pdf"),
                   folder_.Path("aes128.pdf")}));
  // Only an owner password (the user's is empty): opens without asking, as every reader opens it.
  ASSERT_TRUE(RunQuietly({"qpdf", "--encrypt", "", "owner", "256", "--", folder_.Path("plain.pdf"),
                   folder_.Path("owner_only.pdf")}));
  AddToFuzzCorpus("pdf", "locked.pdf", PdfFuzzInput(folder_.Read("locked.pdf"), true));

  const struct {
    std::string name, password;
    PageResult result;
    int pages;
  } cases[] = {
      {"locked.pdf", "", PageResult::kNeedsPassword, 0},
      {"locked.pdf", "петл", PageResult::kWrongPassword, 0},
      {"locked.pdf", "owner", PageResult::kDecoded, 2},  // the owner's password opens it too
      {"locked.pdf", "петля", PageResult::kDecoded, 2},
      {"aes128.pdf", "", PageResult::kNeedsPassword, 0},
      {"aes128.pdf", "Knit", PageResult::kWrongPassword, 0},
      {"aes128.pdf", "knit", PageResult::kDecoded, 2},
      {"owner_only.pdf", "", PageResult::kDecoded, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " with \"" + c.password + "\"");
    Bitmap out;
    PageRequest request;
    request.password = c.password;
    request.page = 1;
    EXPECT_EQ(Decode(c.name, out, request), c.result);
    EXPECT_EQ(out.IsEmpty(), c.result != PageResult::kDecoded);
    if (c.result == PageResult::kDecoded) {
      EXPECT_EQ(ColourAt(out, 10, 10), kRed);
    }
    EXPECT_EQ(CountImagePages(folder_.Path(c.name), c.password), c.pages);
  }
  // Without a password the plain way of opening loads nothing, silently.
  Bitmap out;
  EXPECT_FALSE(DecodeImageFile(folder_.Path("locked.pdf"), out));
}

TEST_F(PdfPagesTest, DamagedEmptyAndHugeDocumentsLoadNothing) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  const Bytes grid = MakeGridPdf();
  const std::string square = "0 0 1 rg 10 10 50 50 re f";
  // The page tree's only kid is the tree itself: no page can be found.
  const std::string looped = HandPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"});
  const struct {
    std::string name;
    Bytes bytes;
    int pages;  // as counted
  } cases[] = {
      {"empty", {}, 0},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, 0},
      {"header only", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}, 0},
      {"cut in half", Bytes(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(grid.size() / 2)), -1},
      {"no pages", [] {
         const std::string t = HandPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
         return Bytes(t.begin(), t.end());
       }(), 0},
      // 100 000 inches square: below 10 dpi to keep within 100 megapixels
      {"huge page", [&] {
         const std::string t = OnePagePdf("0 0 7200000 7200000", square);
         return Bytes(t.begin(), t.end());
       }(), 1},
      {"page tree looping", Bytes(looped.begin(), looped.end()), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Write("damaged.pdf", c.bytes);
    Bitmap out;
    EXPECT_EQ(Decode("damaged.pdf", out), PageResult::kNotDecoded);
    EXPECT_TRUE(out.IsEmpty());
    if (c.pages >= 0) {
      EXPECT_EQ(CountImagePages(folder_.Path("damaged.pdf")), c.pages);
    }
  }

  // The same hand-written page at a sane size loads: the cases above fail for what they say.
  folder_.Write("sane.pdf", OnePagePdf("0 0 72 72", square));
  AddToFuzzCorpus("pdf", "hand_written.pdf", PdfFuzzInput(folder_.Read("sane.pdf")));
  Bitmap out;
  ASSERT_EQ(Decode("sane.pdf", out), PageResult::kDecoded);
  EXPECT_EQ(ColourAt(out, 300, 300), kBlue);
  EXPECT_EQ(ColourAt(out, 590, 10), kWhite);
}

// A page of 2000 x 2000 pt would be 16 667 pixels square at 600 dpi: it is drawn smaller, within 100
// megapixels, keeping its proportions.
TEST_F(PdfPagesTest, LargePagesKeepWithinTheirPixelLimit) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  folder_.Write("large.pdf", OnePagePdf("0 0 2000 1000", "1 0 0 rg 0 0 1000 1000 re f"));
  Bitmap out;
  ASSERT_EQ(Decode("large.pdf", out), PageResult::kDecoded);
  EXPECT_LE(std::uint64_t(out.Width()) * std::uint64_t(out.Height()), kMaxPagePixels);
  EXPECT_GT(std::uint64_t(out.Width()) * std::uint64_t(out.Height()), kMaxPagePixels * 99 / 100);
  EXPECT_NEAR(out.Width(), 2 * out.Height(), 2);
  EXPECT_EQ(ColourAt(out, out.Width() / 4, out.Height() / 2), kRed);
  EXPECT_EQ(ColourAt(out, out.Width() * 3 / 4, out.Height() / 2), kWhite);
}

TEST_F(PdfPagesTest, DrawingStopsAtTheTimeLimitOrWhenCancelled) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  folder_.Write("endless.pdf", EndlessPdf());
  Bitmap out;
  PageRequest limited;
  limited.time_limit = std::chrono::milliseconds(200);
  EXPECT_EQ(Decode("endless.pdf", out, limited), PageResult::kNotDecoded);
  EXPECT_TRUE(out.IsEmpty());

  // Cancelled from another thread while it draws, with no time limit to stop it otherwise.
  std::atomic<bool> cancel{false};
  PageRequest request;
  request.time_limit = std::chrono::milliseconds(0);
  request.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  EXPECT_EQ(Decode("endless.pdf", out, request), PageResult::kCancelled);
  canceller.join();
  EXPECT_TRUE(out.IsEmpty());

  // A flag set before the call: nothing is drawn at all, even of a quick page.
  folder_.Write("grid.pdf", MakeGridPdf());
  EXPECT_EQ(Decode("grid.pdf", out, request), PageResult::kCancelled);
  cancel = false;
  EXPECT_EQ(Decode("grid.pdf", out, request), PageResult::kDecoded);
}

// ---------------------------------------------------------------------------------------------------------
// The other formats with pages

struct PageExpectation {
  int width, height;
  std::vector<std::pair<std::pair<int, int>, Rgb>> pixels;
  std::vector<std::pair<int, int>> transparent;
};

class OtherPagesTest : public ::testing::Test {
 protected:
  Folder folder_;

  std::string Picture(const std::string& name, int width, int height, Rgb background,
                      const std::vector<Box>& boxes = {}) {
    folder_.Write(name + ".ppm", Ppm(width, height, background, boxes));
    return folder_.Path(name + ".ppm");
  }

  void ExpectPages(const std::string& name, const std::vector<PageExpectation>& pages) {
    const std::string path = folder_.Path(name);
    EXPECT_EQ(CountImagePages(path), static_cast<int>(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(name + " page " + std::to_string(i));
      Bitmap out;
      PageRequest request;
      request.page = static_cast<int>(i);
      ASSERT_EQ(DecodeImageFilePage(path, out, request), PageResult::kDecoded);
      EXPECT_EQ(out.Width(), pages[i].width);
      EXPECT_EQ(out.Height(), pages[i].height);
      for (const auto& [at, colour] : pages[i].pixels) {
        EXPECT_EQ(ColourAt(out, at.first, at.second), colour) << at.first << ", " << at.second;
        EXPECT_EQ(AlphaAt(out, at.first, at.second), 255) << at.first << ", " << at.second;
      }
      for (const auto& [x, y] : pages[i].transparent)
        EXPECT_EQ(AlphaAt(out, x, y), 0) << x << ", " << y;
    }
    Bitmap out;
    PageRequest beyond;
    beyond.page = static_cast<int>(pages.size());
    EXPECT_EQ(DecodeImageFilePage(path, out, beyond), PageResult::kNotDecoded);
    beyond.page = -1;
    EXPECT_EQ(DecodeImageFilePage(path, out, beyond), PageResult::kNotDecoded);
    // Page 0 is what the file opens at.
    Bitmap first;
    ASSERT_TRUE(DecodeImageFile(path, first));
    EXPECT_EQ(first.Width(), pages[0].width);
    EXPECT_EQ(first.Height(), pages[0].height);
  }
};

TEST_F(OtherPagesTest, TiffPagesJoinedByTiffcp) {
  Picture("a", 20, 10, kRed);
  Picture("b", 8, 12, kBlue);
  Picture("c", 5, 5, kGreen);
  for (const char* n : {"a", "b", "c"})
    ASSERT_TRUE(RunQuietly({"convert", folder_.Path(std::string(n) + ".ppm"), "-compress", "lzw", folder_.Path(std::string(n) + ".tif")}));
  ASSERT_TRUE(RunQuietly({"tiffcp", folder_.Path("a.tif"), folder_.Path("b.tif"), folder_.Path("c.tif"), folder_.Path("pages.tif")}));
  ExpectPages("pages.tif", {{20, 10, {{{19, 9}, kRed}}, {}}, {8, 12, {{{4, 6}, kBlue}}, {}}, {5, 5, {{{0, 0}, kGreen}}, {}}});
}

// gifsicle puts frames on a 20 x 10 screen: a red frame over all of it, a blue 4 x 4 frame at (2, 2) that
// stays, a green one at (10, 2) cleared to transparent after it, a white one at (10, 6).
TEST_F(OtherPagesTest, GifFramesComposedAsShown) {
  Picture("red", 20, 10, kRed);
  Picture("blue", 4, 4, kBlue);
  Picture("green", 4, 4, kGreen);
  Picture("white", 4, 4, kWhite);
  for (const std::string n : {"red", "blue", "green", "white"})
    ASSERT_TRUE(RunQuietly({"convert", folder_.Path(n + ".ppm"), folder_.Path(n + ".gif")}));
  ASSERT_TRUE(RunQuietly({"gifsicle", "--no-warnings", "--logical-screen", "20x10", folder_.Path("red.gif"), "--position",
                   "2,2", folder_.Path("blue.gif"), "--disposal", "background", "--position", "10,2",
                   folder_.Path("green.gif"), "--disposal", "none", "--position", "10,6",
                   folder_.Path("white.gif"), "-o", folder_.Path("frames.gif")}));
  AddToFuzzCorpus("image", "frames.gif", [&] {
    Bytes b = folder_.Read("frames.gif");
    b.insert(b.begin(), fuzz_image::SelectorFor("frames.gif"));
    return b;
  }());
  ExpectPages("frames.gif",
              {{20, 10, {{{0, 0}, kRed}, {{3, 3}, kRed}}, {}},
               {20, 10, {{{0, 0}, kRed}, {{3, 3}, kBlue}, {{11, 3}, kRed}}, {}},
               {20, 10, {{{3, 3}, kBlue}, {{11, 3}, kGreen}, {{19, 9}, kRed}}, {}},
               // the green frame's rectangle cleared: transparent where the white one does not cover it
               {20, 10, {{{3, 3}, kBlue}, {{11, 7}, kWhite}, {{0, 9}, kRed}}, {{11, 3}, {13, 5}}}});
}

TEST_F(OtherPagesTest, DcxPagesWrittenByImageMagick) {
  Picture("a", 16, 8, kRed, {{8, 0, 16, 8, kBlue}});
  Picture("b", 9, 7, kGreen);
  ASSERT_TRUE(RunQuietly({"convert", folder_.Path("a.ppm"), folder_.Path("b.ppm"), folder_.Path("pages.dcx")}));
  ExpectPages("pages.dcx", {{16, 8, {{{0, 0}, kRed}, {{15, 7}, kBlue}}, {}}, {9, 7, {{{8, 6}, kGreen}}, {}}});
}

// Icons: the images come largest first, among equal sizes deepest first, whatever the file's order.
TEST_F(OtherPagesTest, IconImagesLargestFirst) {
  Picture("small", 16, 16, kRed);
  Picture("large", 32, 32, kBlue);
  Picture("middle", 24, 24, kGreen);
  ASSERT_TRUE(RunQuietly({"convert", folder_.Path("small.ppm"), folder_.Path("large.ppm"), folder_.Path("middle.ppm"),
                   folder_.Path("three.ico")}));
  ExpectPages("three.ico", {{32, 32, {{{0, 0}, kBlue}}, {}}, {24, 24, {{{23, 23}, kGreen}}, {}}, {16, 16, {{{8, 8}, kRed}}, {}}});
}

// Formats with one page: 1 when the file is there, whatever its bytes; page 0 decodes, no other does.
TEST(SinglePages, OneForEveryOtherFormat) {
  Folder folder;
  folder.Write("one.ppm", Ppm(3, 2, kRed));
  EXPECT_EQ(CountImagePages(folder.Path("one.ppm")), 1);
  EXPECT_EQ(CountImagePages(folder.Path("missing.ppm")), 0);
  EXPECT_EQ(CountImagePages(folder.Path("one.unknown")), 0);
  Bitmap out;
  EXPECT_EQ(DecodeImageFilePage(folder.Path("one.ppm"), out), PageResult::kDecoded);
  EXPECT_EQ(ColourAt(out, 2, 1), kRed);
  PageRequest second;
  second.page = 1;
  EXPECT_EQ(DecodeImageFilePage(folder.Path("one.ppm"), out, second), PageResult::kNotDecoded);
  EXPECT_TRUE(out.IsEmpty());
}

// The open dialog lists PDF after every entry it had before, the video entries included.
TEST(PdfFormat, ListedLast) {
#if !PETLEHOD_WITH_PDF
  GTEST_SKIP() << "PDF is left out of this build";
#endif
  const std::vector<FileTypeFilter> filters = OpenDialogFilters("All supported", "All files");
  ASSERT_FALSE(filters.empty());
  EXPECT_EQ(filters.back().label, "PDF");
  EXPECT_EQ(filters.back().patterns, std::vector<std::string>{"*.pdf"});
  EXPECT_EQ(filters.front().patterns.back(), "*.pdf");
  EXPECT_EQ(ImageFormats().back().name, "PDF");
  for (const char* name : {"a.pdf", "a.PDF", "a.Pdf"})
    EXPECT_EQ(FormatForPath(name), &ImageFormats().back()) << name;
}

}  // namespace
