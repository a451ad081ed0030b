// ZUVA_EXPORT marks a function a library of this system exports by its plain
// name with the C calling convention (the stand-ins for the outside libraries,
// Kolvit): visible from a library built with hidden symbols on Linux, a DLL
// export on Windows. Usable from C and C++.
#pragma once

#if defined(__cplusplus)
#define ZUVA_EXTERN_C extern "C"
#else
#define ZUVA_EXTERN_C
#endif

#if defined(_WIN32)
#define ZUVA_EXPORT ZUVA_EXTERN_C __declspec(dllexport)
#else
#define ZUVA_EXPORT ZUVA_EXTERN_C __attribute__((visibility("default")))
#endif
