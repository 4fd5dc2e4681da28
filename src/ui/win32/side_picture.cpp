// The picture at the left of the start and licence dialogs, drawn at the
// size of its control. A stored bitmap would be 84 KB at 24 bits and
// blurred when the system scales it for a high DPI; the drawing is a few
// hundred bytes of code and sharp at every size.
#include "ui/win32/dialogs.h"

namespace {

// The drawing is made in a 93 x 302 design space (the picture's size at 96
// DPI), with coordinates in 1/16 units so that shapes keep clean edges when
// scaled up.
constexpr int kDesignWidth = 93;
constexpr int kDesignHeight = 302;
constexpr int kSub = 16;

// The parcel: a 32 x 32 drawing at twice its size, centred, 24 units from
// the top. Rectangles in drawing units: left, top, right, bottom, colour.
struct Shape {
  uint8 x0, y0, x1, y1;
  COLORREF colour;
};
constexpr Shape kParcel[] = {
    {13, 1, 19, 8, RGB(30, 140, 50)},     // arrow shaft
    {4, 14, 28, 30, RGB(110, 64, 20)},    // outline
    {14, 15, 18, 29, RGB(196, 120, 40)},  // tape
    {5, 15, 27, 18, RGB(240, 180, 96)},   // lid
    {5, 15, 27, 29, RGB(222, 150, 64)},   // box face
};
constexpr int kParcelX = (kDesignWidth - 64) / 2;
constexpr int kParcelY = 24;

// Colour of the design point (x, y) in 1/16 units, as 0x00RRGGBB.
uint32 PixelAt(int x, int y) {
  // Parcel coordinates in 1/16 drawing units (the parcel is drawn twice size).
  int px = (x - kParcelX * kSub) / 2;
  int py = (y - kParcelY * kSub) / 2;
  if (px >= 0 && py >= 0 && px < 32 * kSub && py < 32 * kSub) {
    for (const Shape& s : kParcel) {
      if (px >= s.x0 * kSub && px < s.x1 * kSub && py >= s.y0 * kSub && py < s.y1 * kSub) {
        COLORREF c = s.colour;
        return (uint32(GetRValue(c)) << 16) | (uint32(GetGValue(c)) << 8) | GetBValue(c);
      }
    }
    // The arrow head: a triangle from (8, 8)-(24, 8) down to the point (16, 14).
    int depth = py - 8 * kSub;
    if (depth >= 0 && depth < 6 * kSub && px >= 8 * kSub + depth && px < 24 * kSub - depth) {
      return 0x1E8C32;
    }
  }
  // Deep blue at the top to teal at the bottom, with light diagonal bands.
  int t = y * 256 / ((kDesignHeight - 1) * kSub);
  int r = 20 + 20 * t / 256, g = 50 + 110 * t / 256, b = 120 + 60 * t / 256;
  if (((x + y) / (12 * kSub)) % 5 == 0) r += 14, g += 14, b += 14;
  return (uint32(r) << 16) | (uint32(g) << 8) | uint32(b);
}

}  // namespace

HBITMAP DrawSidePicture(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  // The design keeps its proportions: scaled by the width, cut or extended
  // (the gradient goes on) at the bottom.
  uint32* row = static_cast<uint32*>(bits);
  for (int y = 0; y < height; y++, row += width) {
    int dy = y * kDesignWidth * kSub / width;
    for (int x = 0; x < width; x++) row[x] = PixelAt(x * kDesignWidth * kSub / width, dy);
  }
  return bitmap;
}
