// The one export macro of libplenmor_2.so. Everything else is built with hidden visibility,
// so a symbol reaches the host only when its declaration carries PLENMOR_EXPORT.
#pragma once

#if defined(_WIN32)
#define PLENMOR_EXPORT __declspec(dllexport)
#else
#define PLENMOR_EXPORT __attribute__((visibility("default")))
#endif
