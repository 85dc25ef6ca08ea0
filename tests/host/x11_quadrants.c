/* A small X client for the screen capture test: a window over the whole
   screen in four quadrants of known colours (top-left red, top-right green,
   bottom-left blue, bottom-right white). It prints "drawn" once the server
   has drawn them and stays until it is killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x11_quadrants: cannot open the display\n");
    return 1;
  }
  const int s = DefaultScreen(d);
  const int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = 0;
  a.event_mask = ExposureMask;
  Window win = XCreateWindow(d, RootWindow(d, s), 0, 0, (unsigned)w, (unsigned)h, 0, 24, InputOutput,
                             DefaultVisual(d, s), CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, NULL);
  const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  int said = 0;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != Expose || e.xexpose.count != 0) continue;
    for (int q = 0; q < 4; q++) {
      XSetForeground(d, gc, colours[q]);
      XFillRectangle(d, win, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), (unsigned)(w - w / 2),
                     (unsigned)(h - h / 2));
    }
    XSync(d, False);
    if (!said) {
      printf("drawn\n");
      fflush(stdout);
      said = 1;
    }
  }
}
