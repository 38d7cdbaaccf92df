// The loader's entry points, the two a gdk-pixbuf module exports. The fuzz target and
// the tests call them directly, as gdk-pixbuf does after loading the module.
#pragma once

#ifndef GDK_PIXBUF_ENABLE_BACKEND
#define GDK_PIXBUF_ENABLE_BACKEND
#endif
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
