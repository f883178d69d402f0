// Leafing through the pages of a file: each page of a chart is a chart of its own for its place (its own
// band and zoom), kept under a key made from the file's fingerprint and the page; drawing a page that takes
// time (a PDF's) runs off the window's thread while the window stays drawn, and Escape or closing the window
// stops it.
#pragma once

#include <QString>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/readers.h"

class QWidget;

namespace petlehod {

// The key a page's place is kept under: the file's fingerprint for the first page, one made from it and the
// page number for the others.
std::string PageKey(const std::string& file_fingerprint, int page);

// Whether the file's format can hold several pages.
bool FormatHasPages(const std::string& native_path);

// Draws page `request.page` of the file into `out`. A PDF is drawn on another thread while the window
// goes on being painted; keys and clicks wait, but Escape, or closing `window`, stops the drawing
// (kCancelled). Other formats decode here, as any image. Throws FileError as DecodeImageFilePage.
PageResult DrawPage(QWidget* window, const std::string& native_path, const PageRequest& request, Bitmap& out);

}  // namespace petlehod
