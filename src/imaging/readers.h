// Readers of the image formats, one per format family. Each decodes the whole bytes of one file into `out`,
// keeping the image in the closest format a Bitmap holds (1-bit black and white, 8-bit palette, 8-bit gray,
// 24-bit colour; transparency as a separate alpha channel; 16-bit samples reduced to 8). A reader returns
// false, leaving `out` empty, when the bytes are not an image it can decode. It never throws, never reads
// outside `data`, and checks the image size against the Bitmap's limits before allocating.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/box_reduce.h"
#include "imaging/byte_input.h"
#include "imaging/byte_span.h"
#include "imaging/optional_formats.h"

namespace petlehod {

bool ReadJpeg(ByteSpan data, Bitmap& out);
// JPEG decoded at the smallest of the decoder's scales (1/1 to 1/8) that still gives an image at least
// min_width wide or min_height high; much faster than a full decode when a small picture is wanted.
// With `full`, the image's own size goes there.
bool ReadJpegReduced(ByteSpan data, Bitmap& out, int min_width, int min_height, ImageSize* full = nullptr);
bool ReadPng(ByteSpan data, Bitmap& out);

// Pictures of large images, reduced while they are decoded (imaging/box_reduce.h): the input is read a
// piece at a time, each row averaged into the picture as it is decoded, so that neither the file nor the
// image is ever held whole. The picture is 24-bit colour, with alpha where the image has any; `full` gets
// the image's own size. Like the readers above, they never throw and never read outside the input.
//
// PNG of every kind; an interlaced file only when its first pass is enough for the picture (kUnsupported
// otherwise: a small image, decoded whole at little cost).
ReducedRead ReadPngReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// TIFF's first page, in strips or tiles, whatever ReadTiff reads, as long as one strip or one row of tiles
// fits in a few tens of megabytes (kTooLarge otherwise); bare fax data is kUnsupported.
ReducedRead ReadTiffReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// Raw portable bitmaps, graymaps and pixmaps (P4, P5, P6); the plain kinds are kUnsupported.
ReducedRead ReadPnmReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// JPEG 2000: a JP2 file or a bare code stream (J2K, JPC, J2C), told apart by their signatures. Decodes with
// all cores.
bool ReadJpeg2000(ByteSpan data, Bitmap& out);
// Windows bitmap: BMP, DIB and RLE files, with or without the file header.
bool ReadBmp(ByteSpan data, Bitmap& out);
// TIFF through libtiff (the first page), and bare Group 3 fax data without a TIFF header.
bool ReadTiff(ByteSpan data, Bitmap& out);
// GIF through giflib: the first frame, its transparent colour as alpha.
bool ReadGif(ByteSpan data, Bitmap& out);
// PCX, and the first page of a multi-page DCX file.
bool ReadPcx(ByteSpan data, Bitmap& out);
bool ReadDcx(ByteSpan data, Bitmap& out);
// Targa (TGA, TARGA, VDA, ICB, VST, PIX).
bool ReadTga(ByteSpan data, Bitmap& out);
// Portable bitmaps, graymaps and pixmaps, plain and raw (P1 to P6).
bool ReadPnm(ByteSpan data, Bitmap& out);
// Wireless bitmap (type 0).
bool ReadWbmp(ByteSpan data, Bitmap& out);
// Windows icons and cursors: the largest, then deepest, of the images in the file.
bool ReadIco(ByteSpan data, Bitmap& out);
// Photoshop PSD and PSB: the stored composite image.
bool ReadPsd(ByteSpan data, Bitmap& out);

// The optional formats, each where the build has it (imaging/optional_formats.h).
#if PETLEHOD_WITH_DICOM
// DICOM through DCMTK: the first frame, windowed to 8 bits.
bool ReadDicom(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_CAMERA_RAW
// Camera raw files through LibRaw.
bool ReadCameraRaw(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_METAFILE
// Windows metafiles (WMF) and enhanced metafiles (EMF), drawn at their own size.
bool ReadWmf(ByteSpan data, Bitmap& out);
bool ReadEmf(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_HD_PHOTO
// HD Photo / JPEG XR through jxrlib.
bool ReadHdPhoto(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_VIDEO
// The first frame of a video file through FFmpeg's libraries.
bool ReadVideoFrame(ByteSpan data, Bitmap& out);
#endif

}  // namespace petlehod
