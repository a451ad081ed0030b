// Where a brand's order files lie, and which order names may become file names.
#pragma once
#include <cstddef>
#include <string>

// The order folder of a brand letter ("V", "A", "S", "C", "P"; "" means "V"):
// [VARIABLE] VZ_PATH of the brand's INI file, found in the catalogue
// installation or, failing that, named in Vesk.ini. The folder is a prefix
// (it ends with "/"). False when it cannot be read; a letter of no brand
// (such as "v") never has a folder.
bool FindOrderFolder(const std::string& brand_letter, std::string& folder);

// True when name may be joined to the order folder: not longer than
// max_length and free of path separators, "..", NUL and the line-structure
// characters TAB, CR and LF, so that it names a file inside the folder and
// stays one field of the order file.
bool IsUsableOrderName(const std::string& name, std::size_t max_length);

// Limits of request values. An order reference is at most 49 characters (its
// buffer); an order number at most 16, so that the reference
// "<number>_<nnn>" ends before the status column (column 21) of the order
// file's first line.
constexpr std::size_t kOrderRefCapacity = 49;
constexpr std::size_t kOrderNumberCapacity = 16;
constexpr std::size_t kStatusColumnIndex = 20;
