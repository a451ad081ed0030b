// The ordering system's import library as Brisko calls it: C calling
// convention, texts in the ANSI code page.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes the order file into the ordering system; brand_ini is the brand's
// catalogue INI, zero is always 0. Returns 0 on failure.
int AddFile2Pseudo(const char* order_file, const char* brand_ini, int zero);

#ifdef __cplusplus
}
#endif
