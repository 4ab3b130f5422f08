#!/usr/bin/env python3
"""How fast a window answers an input: sends one key or one click through the X server's test
extension and times how long until a region of the screen shows anything else, read straight from
the X server about every half millisecond. The time covers the program's handling and its repaint.

    x_response.py key KEYSYM X Y W H          e.g. key End 10 20 172 97
    x_response.py click PX PY X Y W H         clicks (PX, PY), watches the region
Coordinates are the screen's. Prints the milliseconds, or "none" if nothing changed within 5 s.
"""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
xtst = ctypes.cdll.LoadLibrary('libXtst.so.6')


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_char)),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int), ('red_mask', ctypes.c_ulong), ('green_mask', ctypes.c_ulong),
                ('blue_mask', ctypes.c_ulong), ('obdata', ctypes.c_void_p),
                ('create_image', ctypes.c_void_p), ('destroy_image', ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2


def main():
    args = sys.argv[1:]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise SystemExit('no X display')
    root = x11.XDefaultRootWindow(dpy)
    if args[0] == 'key':
        keycode = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(args[1].encode()))
        region = [int(v) for v in args[2:6]]

        def send():
            xtst.XTestFakeKeyEvent(dpy, keycode, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, keycode, 0, 0)
    else:
        px, py = int(args[1]), int(args[2])
        region = [int(v) for v in args[3:7]]
        xtst.XTestFakeMotionEvent(dpy, -1, px, py, 0)
        x11.XFlush(dpy)
        time.sleep(0.3)

        def send():
            xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
            xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)

    def grab():
        image = x11.XGetImage(dpy, root, region[0], region[1], region[2], region[3], ALL_PLANES, Z_PIXMAP)
        if not image:
            raise SystemExit('cannot read the screen')
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
        image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        return data

    before = grab()
    send()
    x11.XFlush(dpy)
    start = time.monotonic()
    while time.monotonic() - start < 5:
        if grab() != before:
            print(f'{(time.monotonic() - start) * 1000:.1f}')
            return
        time.sleep(0.0005)
    print('none')


if __name__ == '__main__':
    main()
