/* Finds where a reference picture stands in a screenshot and how much the
 * two differ there, for comparing the console's window across desktops
 * ("similar, not pixel for pixel").
 *
 *   brindle_image_match REFERENCE.png SHOT.png
 *
 * prints one line "offset X Y mean M changed C": the reference's top-left
 * corner in the shot, the mean absolute difference of the colour channels
 * over the reference (0 to 255), and the share of its pixels whose channels
 * differ by more than 48 anywhere (0 to 1). Exits 2 when a picture cannot be
 * read or the reference is larger than the shot.
 *
 * The search runs on grey values: every offset at an eighth of the size,
 * then the best one's neighbourhood at full size on every fourth pixel.
 * ImageMagick's subimage search took 24 s for a quarter-size search of one
 * screenshot; this takes well under a second. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
  int width, height;
  unsigned char *grey; /* width * height */
} Grey;

static Grey grey_of(const GdkPixbuf *image) {
  Grey g = {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), NULL};
  const int stride = gdk_pixbuf_get_rowstride(image), step = gdk_pixbuf_get_n_channels(image);
  const guchar *pixels = gdk_pixbuf_read_pixels(image);
  g.grey = malloc((size_t)g.width * g.height);
  for (int y = 0; y < g.height; y++) {
    for (int x = 0; x < g.width; x++) {
      const guchar *p = pixels + (size_t)y * stride + (size_t)x * step;
      g.grey[(size_t)y * g.width + x] = (unsigned char)((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
  }
  return g;
}

/* The picture at 1/f of its size, each pixel the mean of an f x f block. */
static Grey shrink(const Grey *g, int f) {
  Grey s = {g->width / f, g->height / f, NULL};
  s.grey = malloc((size_t)s.width * s.height + 1);
  for (int y = 0; y < s.height; y++) {
    for (int x = 0; x < s.width; x++) {
      unsigned sum = 0;
      for (int dy = 0; dy < f; dy++) {
        for (int dx = 0; dx < f; dx++) sum += g->grey[(size_t)(y * f + dy) * g->width + x * f + dx];
      }
      s.grey[(size_t)y * s.width + x] = (unsigned char)(sum / (unsigned)(f * f));
    }
  }
  return s;
}

/* Sum of absolute grey differences of `ref` placed at (ox, oy) in `shot`, on every `step`-th pixel. */
static unsigned long long cost(const Grey *ref, const Grey *shot, int ox, int oy, int step) {
  unsigned long long sum = 0;
  for (int y = 0; y < ref->height; y += step) {
    const unsigned char *r = ref->grey + (size_t)y * ref->width;
    const unsigned char *s = shot->grey + (size_t)(y + oy) * shot->width + ox;
    for (int x = 0; x < ref->width; x += step) sum += (unsigned)abs(r[x] - s[x]);
  }
  return sum;
}

/* The offset of least cost among those within the given bounds. */
static void best_offset(const Grey *ref, const Grey *shot, int x0, int x1, int y0, int y1, int step, int *bx, int *by) {
  unsigned long long least = ~0ULL;
  for (int y = y0; y <= y1; y++) {
    for (int x = x0; x <= x1; x++) {
      const unsigned long long c = cost(ref, shot, x, y, step);
      if (c < least) {
        least = c;
        *bx = x;
        *by = y;
      }
    }
  }
}

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s REFERENCE.png SHOT.png\n", argv[0]);
    return 2;
  }
  GError *error = NULL;
  GdkPixbuf *ref_image = gdk_pixbuf_new_from_file(argv[1], &error);
  GdkPixbuf *shot_image = ref_image ? gdk_pixbuf_new_from_file(argv[2], &error) : NULL;
  if (!shot_image) {
    fprintf(stderr, "cannot read a picture: %s\n", error ? error->message : "?");
    return 2;
  }
  Grey ref = grey_of(ref_image), shot = grey_of(shot_image);
  if (ref.width > shot.width || ref.height > shot.height) {
    fprintf(stderr, "the reference (%dx%d) is larger than the shot (%dx%d)\n", ref.width, ref.height, shot.width, shot.height);
    return 2;
  }

  enum { F = 8 };
  Grey small_ref = shrink(&ref, F), small_shot = shrink(&shot, F);
  int cx = 0, cy = 0;
  best_offset(&small_ref, &small_shot, 0, small_shot.width - small_ref.width, 0, small_shot.height - small_ref.height, 1,
              &cx, &cy);
  const int max_x = shot.width - ref.width, max_y = shot.height - ref.height;
  int x = 0, y = 0;
  best_offset(&ref, &shot, clamp(cx * F - F, 0, max_x), clamp(cx * F + F, 0, max_x), clamp(cy * F - F, 0, max_y),
              clamp(cy * F + F, 0, max_y), 4, &x, &y);

  /* The score, on every pixel and colour channel. */
  const int rs = gdk_pixbuf_get_rowstride(ref_image), rn = gdk_pixbuf_get_n_channels(ref_image);
  const int ss = gdk_pixbuf_get_rowstride(shot_image), sn = gdk_pixbuf_get_n_channels(shot_image);
  const guchar *rp = gdk_pixbuf_read_pixels(ref_image), *sp = gdk_pixbuf_read_pixels(shot_image);
  unsigned long long total = 0, changed = 0;
  for (int j = 0; j < ref.height; j++) {
    for (int i = 0; i < ref.width; i++) {
      const guchar *a = rp + (size_t)j * rs + (size_t)i * rn;
      const guchar *b = sp + (size_t)(j + y) * ss + (size_t)(i + x) * sn;
      int most = 0;
      for (int c = 0; c < 3; c++) {
        const int d = abs(a[c] - b[c]);
        total += (unsigned)d;
        if (d > most) most = d;
      }
      if (most > 48) changed++;
    }
  }
  const double pixels = (double)ref.width * ref.height;
  printf("offset %d %d mean %.2f changed %.4f\n", x, y, (double)total / (3 * pixels), (double)changed / pixels);
  return 0;
}
