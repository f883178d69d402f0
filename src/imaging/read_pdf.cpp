// PDF documents through MuPDF (bench/pdf_bench.cpp says why MuPDF), read from memory, one page a call.
//
// A page is first recorded into a display list (the content stream interpreted once), then the list is
// looked at and drawn:
// - the look: a device that sees every drawing call tells whether the page is a scan, one image covering
//   (nearly) the whole page with nothing else drawn (invisible text, as an OCR layer puts over a scan, does
//   not count). Such a page is drawn at the image's own resolution, horizontally and vertically apart, so
//   that its pixels come out one for one; any other page at the requested resolution.
// - the resolution is lowered as far as needed for the page to keep within kMaxPagePixels; a page that would
//   need less than kMinPageDpi (a huge page size) loads nothing;
// - the drawing: MuPDF's draw device, antialiased, straight into the bitmap's BGR rows on white paper.
//
// Interrupting: MuPDF checks its cookie's abort flag as it interprets and draws. A watch thread sets it when
// the caller's cancel flag is set or the time limit passes; MuPDF documents setting it from another thread.
//
// Damage: a document MuPDF cannot open or repair, a page it cannot load, or any error while the page is
// interpreted or drawn (the cookie counts them; MuPDF would draw the rest) loads nothing. MuPDF's own
// allocations are counted and capped, so that a hostile file cannot take the machine's memory through them
// (the page's pixels are the bitmap's, checked against its limits first).
//
// MuPDF reports errors with setjmp/longjmp (fz_try): the code inside its try blocks makes no C++ objects
// with destructors, and what it changes is declared with fz_var.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "imaging/reader_guard.h"
#include "imaging/readers.h"

namespace petlehod {

namespace {

// ---------------------------------------------------------------------------------------------------------
// MuPDF's memory, counted

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr std::size_t kMaxLibraryBytes = std::size_t{512} << 20;
#else
constexpr std::size_t kMaxLibraryBytes = std::size_t{2} << 30;
#endif

// Every block carries its size in front, kept at malloc's alignment.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

struct MemoryBudget {
  std::size_t used = 0;  // one thread per context: no locking
};

void* Allocate(void* user, std::size_t size) {
  auto* budget = static_cast<MemoryBudget*>(user);
  if (size > kMaxLibraryBytes - budget->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  budget->used += size;
  return block + kBlockHeader;
}

void Free(void* user, void* pointer) {
  if (pointer == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  static_cast<MemoryBudget*>(user)->used -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void* Reallocate(void* user, void* pointer, std::size_t size) {
  if (pointer == nullptr) return Allocate(user, size);
  if (size == 0) {
    Free(user, pointer);
    return nullptr;
  }
  auto* budget = static_cast<MemoryBudget*>(user);
  unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  const std::size_t old_size = *reinterpret_cast<std::size_t*>(block);
  if (size > old_size && size - old_size > kMaxLibraryBytes - budget->used) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (moved == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(moved) = size;
  budget->used = budget->used - old_size + size;
  return moved + kBlockHeader;
}

void Quiet(void*, const char*) {}

// A context of our own for one call, with its memory counted; MuPDF's messages go nowhere.
class Context {
 public:
  Context() {
    const fz_alloc_context alloc{&budget_, &Allocate, &Reallocate, &Free};
    ctx_ = fz_new_context(&alloc, nullptr, FZ_STORE_DEFAULT);
    if (ctx_ != nullptr) {
      fz_set_error_callback(ctx_, &Quiet, nullptr);
      fz_set_warning_callback(ctx_, &Quiet, nullptr);
    }
  }
  ~Context() {
    if (ctx_ != nullptr) fz_drop_context(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  MemoryBudget budget_;  // outlives the context, which frees into it when dropped
  fz_context* ctx_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// The document

enum class Opened { kOpen, kDamaged, kNeedsPassword, kWrongPassword };

// Opens the document and unlocks it with the password where it is encrypted. On kOpen the caller drops
// *document and *stream.
Opened OpenDocument(fz_context* ctx, ByteSpan data, const char* password, fz_stream** stream_out,
                    fz_document** document_out) {
  fz_stream* stream = nullptr;
  pdf_document* pdf = nullptr;
  fz_var(stream);
  fz_var(pdf);
  fz_try(ctx) {
    stream = fz_open_memory(ctx, data.data(), data.size());
    pdf = pdf_open_document_with_stream(ctx, stream);
  }
  fz_catch(ctx) {
    fz_drop_stream(ctx, stream);
    return Opened::kDamaged;
  }
  fz_document* document = &pdf->super;
  Opened result = Opened::kOpen;
  if (fz_needs_password(ctx, document)) {
    if (*password == '\0') {
      result = Opened::kNeedsPassword;
    } else if (!fz_authenticate_password(ctx, document, password)) {
      result = Opened::kWrongPassword;
    }
  }
  if (result != Opened::kOpen) {
    fz_drop_document(ctx, document);
    fz_drop_stream(ctx, stream);
    return result;
  }
  *stream_out = stream;
  *document_out = document;
  return result;
}

int CountPages(fz_context* ctx, fz_document* document) {
  int count = 0;
  fz_var(count);
  fz_try(ctx) { count = fz_count_pages(ctx, document); }
  fz_catch(ctx) { count = 0; }
  return std::max(count, 0);
}

// ---------------------------------------------------------------------------------------------------------
// The look at a page: is it one image covering it?

struct LookDevice {
  fz_device super;
  int images = 0;
  int marks = 0;  // everything else that puts colour on the page
  fz_matrix image_matrix{};
  int image_width = 0;
  int image_height = 0;
};

void CountPath(fz_context*, fz_device* device, const fz_path*, int, fz_matrix, fz_colorspace*, const float*,
               float, fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void CountStroke(fz_context*, fz_device* device, const fz_path*, const fz_stroke_state*, fz_matrix,
                 fz_colorspace*, const float*, float, fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void CountText(fz_context*, fz_device* device, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void CountStrokeText(fz_context*, fz_device* device, const fz_text*, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void CountShade(fz_context*, fz_device* device, fz_shade*, fz_matrix, float, fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void CountImageMask(fz_context*, fz_device* device, fz_image*, fz_matrix, fz_colorspace*, const float*, float,
                    fz_color_params) {
  ++reinterpret_cast<LookDevice*>(device)->marks;
}
void NoteImage(fz_context*, fz_device* device, fz_image* image, fz_matrix matrix, float, fz_color_params) {
  auto* look = reinterpret_cast<LookDevice*>(device);
  ++look->images;
  look->image_matrix = matrix;
  look->image_width = image->w;
  look->image_height = image->h;
}

// The scale (pixels per point, across and down) at which the page's one image comes out at its own
// pixels; none (0, 0) when the page is not a scan. `page` is the page's box, where the image's matrix puts
// the unit square.
struct Scale {
  float x = 0, y = 0;
};

Scale ScanScale(const LookDevice& look, fz_rect page) {
  if (look.images != 1 || look.marks != 0 || look.image_width <= 0 || look.image_height <= 0) return {};
  const fz_matrix& m = look.image_matrix;
  const fz_rect placed = fz_transform_rect(fz_unit_rect, m);
  const fz_rect covered = fz_intersect_rect(placed, page);
  const float page_area = (page.x1 - page.x0) * (page.y1 - page.y0);
  if (fz_is_empty_rect(covered) || page_area <= 0) return {};
  // Nearly the whole page: a scanner's or a converter's rounding leaves a sliver.
  if ((covered.x1 - covered.x0) * (covered.y1 - covered.y0) < 0.97f * page_area) return {};
  // The image's own axes along the page's (upright, or turned by a quarter): its rows across or down.
  constexpr float kSkew = 1e-3f;
  const bool upright = std::fabs(m.b) <= kSkew * std::fabs(m.a) && std::fabs(m.c) <= kSkew * std::fabs(m.d);
  const bool turned = std::fabs(m.a) <= kSkew * std::fabs(m.b) && std::fabs(m.d) <= kSkew * std::fabs(m.c);
  if (upright) return {look.image_width / std::fabs(m.a), look.image_height / std::fabs(m.d)};
  if (turned) return {look.image_height / std::fabs(m.c), look.image_width / std::fabs(m.b)};
  // Drawn askew: the same pixel count over the same area.
  const float area = std::fabs(m.a * m.d - m.b * m.c);
  const float s = std::sqrt(static_cast<float>(look.image_width) * look.image_height / area);
  return {s, s};
}

// ---------------------------------------------------------------------------------------------------------
// The watch over a drawing: cancel flag and time limit

class Watch {
 public:
  Watch(fz_cookie& cookie, const PageRequest& request) : cookie_(cookie), request_(request) {
    if (request.cancel == nullptr && request.time_limit.count() <= 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Watch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool Cancelled() const { return request_.cancel != nullptr && request_.cancel->load(); }

 private:
  void Run() {
    constexpr std::chrono::milliseconds kPoll{10};
    const auto deadline = start_ + request_.time_limit;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const auto now = std::chrono::steady_clock::now();
      if (Cancelled() || (request_.time_limit.count() > 0 && now >= deadline)) {
        cookie_.abort = 1;
        return;
      }
      wake_.wait_for(lock, kPoll);
    }
  }

  fz_cookie& cookie_;
  const PageRequest& request_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------------------
// The page

// The page's size in pixels at `scale` (pixels per point), and whether it keeps within the limits.
struct PageBox {
  fz_matrix ctm{};
  fz_irect box{};
  int width = 0, height = 0;
};

bool FitPage(fz_rect page, Scale scale, PageBox& out) {
  const double points_wide = page.x1 - page.x0, points_high = page.y1 - page.y0;
  if (!(points_wide > 0 && points_high > 0)) return false;
  double sx = scale.x, sy = scale.y;
  const double pixels = points_wide * sx * points_high * sy;
  if (pixels > static_cast<double>(kMaxPagePixels)) {
    const double reduce = std::sqrt(static_cast<double>(kMaxPagePixels) / pixels);
    sx *= reduce;
    sy *= reduce;
  }
  constexpr double kMinScale = kMinPageDpi / 72.0;
  if (sx < kMinScale || sy < kMinScale) return false;
  // The page's edges rounded to the nearest pixel; where that crosses the limit, a hair smaller.
  for (int attempt = 0; attempt < 8; ++attempt, sx *= 0.9999, sy *= 0.9999) {
    out.ctm = fz_scale(static_cast<float>(sx), static_cast<float>(sy));
    const fz_rect drawn = fz_transform_rect(page, out.ctm);
    if (!(std::fabs(drawn.x0) < 1e9f && std::fabs(drawn.y0) < 1e9f && drawn.x1 - drawn.x0 < 1e9f &&
          drawn.y1 - drawn.y0 < 1e9f)) {
      return false;
    }
    out.box.x0 = static_cast<int>(std::lround(drawn.x0));
    out.box.y0 = static_cast<int>(std::lround(drawn.y0));
    out.width = static_cast<int>(std::lround(drawn.x1)) - out.box.x0;
    out.height = static_cast<int>(std::lround(drawn.y1)) - out.box.y0;
    out.box.x1 = out.box.x0 + out.width;
    out.box.y1 = out.box.y0 + out.height;
    if (static_cast<std::int64_t>(out.width) * out.height <= static_cast<std::int64_t>(kMaxPagePixels)) {
      return out.width > 0 && out.height > 0 && out.width <= Bitmap::kMaxDimension &&
             out.height <= Bitmap::kMaxDimension;
    }
  }
  return false;
}

// What became of a step under the watch: done, interrupted (cancel or time), or failed.
enum class Step { kDone, kAborted, kFailed };

// Interprets the page into a display list.
Step Record(fz_context* ctx, fz_page* page, fz_cookie& cookie, fz_display_list** list_out) {
  fz_display_list* list = nullptr;
  fz_device* device = nullptr;
  fz_var(list);
  fz_var(device);
  bool failed = false;
  fz_try(ctx) {
    list = fz_new_display_list(ctx, fz_bound_page(ctx, page));
    device = fz_new_list_device(ctx, list);
    fz_run_page(ctx, page, device, fz_identity, &cookie);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) { fz_drop_device(ctx, device); }
  fz_catch(ctx) { failed = true; }
  if (failed || cookie.abort != 0 || cookie.errors != 0) {
    fz_drop_display_list(ctx, list);
    return failed || cookie.abort == 0 ? Step::kFailed : Step::kAborted;
  }
  *list_out = list;
  return Step::kDone;
}

bool Look(fz_context* ctx, fz_display_list* list, const fz_rect& page, Scale& scan) {
  LookDevice* look = nullptr;
  fz_device* device = nullptr;
  fz_var(look);
  fz_var(device);
  bool ok = true;
  fz_try(ctx) {
    look = fz_new_derived_device(ctx, LookDevice);
    device = &look->super;
    look->super.fill_path = &CountPath;
    look->super.stroke_path = &CountStroke;
    look->super.fill_text = &CountText;
    look->super.stroke_text = &CountStrokeText;
    look->super.fill_shade = &CountShade;
    look->super.fill_image = &NoteImage;
    look->super.fill_image_mask = &CountImageMask;
    fz_run_display_list(ctx, list, device, fz_identity, fz_infinite_rect, nullptr);
    fz_close_device(ctx, device);
    scan = ScanScale(*look, page);
  }
  fz_always(ctx) { fz_drop_device(ctx, device); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

Step Draw(fz_context* ctx, fz_display_list* list, const PageBox& box, fz_cookie& cookie, Bitmap& out) {
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(pixmap);
  fz_var(device);
  bool failed = false;
  fz_try(ctx) {
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), box.width, box.height, nullptr, 0,
                                     static_cast<int>(out.RowLength()), out.Row(0));
    pixmap->x = box.box.x0;
    pixmap->y = box.box.y0;
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_display_list(ctx, list, device, box.ctm, fz_rect_from_irect(box.box), &cookie);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);  // the samples are the bitmap's: MuPDF does not free them
  }
  fz_catch(ctx) { failed = true; }
  if (cookie.abort != 0) return Step::kAborted;
  return failed || cookie.errors != 0 ? Step::kFailed : Step::kDone;
}

PageResult DrawPage(fz_context* ctx, fz_document* document, const PageRequest& request, Bitmap& out) {
  if (request.page < 0 || request.page >= CountPages(ctx, document)) return PageResult::kNotDecoded;
  fz_page* page = nullptr;
  fz_rect bounds{};
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, document, request.page);
    bounds = fz_bound_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, page);
    return PageResult::kNotDecoded;
  }

  fz_cookie cookie{};
  PageResult result = PageResult::kNotDecoded;
  fz_display_list* list = nullptr;
  {
    const Watch watch(cookie, request);
    const auto interrupted = [&] { return watch.Cancelled() ? PageResult::kCancelled : PageResult::kNotDecoded; };
    Step step = Record(ctx, page, cookie, &list);
    if (step == Step::kAborted) result = interrupted();
    Scale scale{};
    PageBox box;
    if (step == Step::kDone && Look(ctx, list, bounds, scale)) {
      if (scale.x <= 0) {
        const float s = static_cast<float>(std::clamp(request.dpi, 1, 1 << 16)) / 72.0f;
        scale = {s, s};
      }
      if (FitPage(bounds, scale, box) && out.Allocate(box.width, box.height, PixelFormat::ie24RGB)) {
        step = Draw(ctx, list, box, cookie, out);
        if (step == Step::kDone) result = PageResult::kDecoded;
        if (step == Step::kAborted) result = interrupted();
      }
    }
  }
  fz_drop_display_list(ctx, list);
  fz_drop_page(ctx, page);
  if (result != PageResult::kDecoded) out.Clear();
  return result;
}

PageResult Read(ByteSpan data, Bitmap& out, const PageRequest& request) {
  out.Clear();
  if (request.cancel != nullptr && request.cancel->load()) return PageResult::kCancelled;
  const Context context;
  fz_context* ctx = context.get();
  if (ctx == nullptr) return PageResult::kNotDecoded;
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  switch (OpenDocument(ctx, data, request.password.c_str(), &stream, &document)) {
    case Opened::kOpen:
      break;
    case Opened::kDamaged:
      return PageResult::kNotDecoded;
    case Opened::kNeedsPassword:
      return PageResult::kNeedsPassword;
    case Opened::kWrongPassword:
      return PageResult::kWrongPassword;
  }
  const PageResult result = DrawPage(ctx, document, request, out);
  fz_drop_document(ctx, document);
  fz_drop_stream(ctx, stream);
  return result;
}

}  // namespace

PageResult ReadPdfPage(ByteSpan data, Bitmap& out, const PageRequest& request) {
  PageResult result = PageResult::kNotDecoded;
  imaging_bytes::GuardedRead(out, [&] {
    result = Read(data, out, request);
    return result == PageResult::kDecoded;
  });
  // Memory that ran out around MuPDF (a bitmap, the watch thread) is a page that did not load.
  if (result == PageResult::kDecoded && out.IsEmpty()) result = PageResult::kNotDecoded;
  return result;
}

bool ReadPdf(ByteSpan data, Bitmap& out) {
  return ReadPdfPage(data, out, PageRequest{}) == PageResult::kDecoded;
}

int CountPdfPages(ByteSpan data, const std::string& password) {
  const Context context;
  fz_context* ctx = context.get();
  if (ctx == nullptr) return 0;
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  if (OpenDocument(ctx, data, password.c_str(), &stream, &document) != Opened::kOpen) return 0;
  const int count = CountPages(ctx, document);
  fz_drop_document(ctx, document);
  fz_drop_stream(ctx, stream);
  return count;
}

}  // namespace petlehod
