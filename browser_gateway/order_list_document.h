// The ListOrder answer built from the shared order list file, which the
// order-information service writes (an INI file read here as plain text:
// sections "[INFO_<region><dealer>_WSO]" and "..._SPO", one line per order,
// "<order no>=<order no>\t<type>\t<date>\t..." with a tab after every field).
//
// Each call reads the file afresh; the gateway never writes it.
#pragma once
#include <cstddef>
#include <limits>
#include <string>

// A growable text buffer; its storage always ends with a NUL and grows to at
// least twice its size, in whole steps of 512 characters.
class CDynBuf {
 public:
  static constexpr std::size_t kGrowthStep = 512;
  // The largest storage, a whole number of steps.
  static constexpr std::size_t kMaxCapacity =
      std::numeric_limits<std::size_t>::max() / 2 / kGrowthStep * kGrowthStep;

  CDynBuf() = default;
  ~CDynBuf();
  CDynBuf(const CDynBuf&) = delete;
  CDynBuf& operator=(const CDynBuf&) = delete;

  // False when the storage cannot grow, the buffer then being unchanged.
  bool Append(const char* text, std::size_t length);
  bool Append(const std::string& text) { return Append(text.data(), text.size()); }
  bool Assign(const std::string& text);
  // The text: the storage, or an empty text while there is none.
  const char* Text() const { return storage_ != nullptr ? storage_ : empty_; }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  // The capacity to grow to when `needed` characters (NUL included) must fit.
  std::size_t GrownCapacity(std::size_t needed) const;

  char* storage_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  char empty_[1] = {'\0'};
};

// The text of the dealer's two sections (workshop first), line ends as in the
// file. True with sections set; false with sections set to the "No information"
// exception (ERROR IDREFS = id) when the file is missing or holds neither.
bool ReadDealerOrderSections(const std::string& list_path, const std::string& id, const std::string& region,
                             const std::string& dealer, std::string& sections);

// The dealer's sections reduced to their header lines and the lines whose
// field 4 equals customer, line ends LF. True when a line matched.
bool ReadCustomerOrders(const std::string& list_path, const std::string& region, const std::string& dealer,
                        const std::string& customer, std::string& sections);

// The ListOrder answer document of the section text: one ORDER per order
// line. Deletes the gateway's scratch file first. True when an ORDER was
// written; false otherwise (document then holds an empty DATA element, or is
// empty when the text holds no section).
bool BuildListOrderDocument(const std::string& sections, const std::string& region, const std::string& dealer,
                            const std::string& scratch_path, std::string& document);
