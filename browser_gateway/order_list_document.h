// The ListOrder answer built from the shared order list file, which the
// order-information service writes (an INI file read here as plain text:
// sections "[INFO_<region><dealer>_WSO]" and "..._SPO", one line per order,
// "<order no>=<order no>\t<type>\t<date>\t..." with a tab after every field).
//
// Each call reads the file afresh; the gateway never writes it.
#pragma once
#include <cstddef>
#include <string>

// A growable text buffer; its storage grows by whole steps of 512 characters
// and always ends with a NUL.
class CDynBuf {
 public:
  static constexpr std::size_t kGrowthStep = 512;

  CDynBuf() = default;
  ~CDynBuf();
  CDynBuf(const CDynBuf&) = delete;
  CDynBuf& operator=(const CDynBuf&) = delete;

  // 1; 0 when the storage cannot grow, the buffer then being unchanged.
  int Append(const char* text, std::size_t length);
  int Append(const std::string& text) { return Append(text.data(), text.size()); }
  int Assign(const std::string& text);
  // The text: the storage, or an empty text while there is none.
  const char* Text() const { return storage_ != nullptr ? storage_ : empty_; }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  char* storage_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  char empty_[1] = {'\0'};
};

// The text of the dealer's two sections (workshop first), line ends as in the
// file. 1 with sections set; 0 with sections set to the "No information"
// exception (ERROR IDREFS = id) when the file is missing or holds neither.
int ReadDealerOrderSections(const std::string& list_path, const std::string& id, const std::string& region,
                            const std::string& dealer, std::string& sections);

// The dealer's sections reduced to their header lines and the lines whose
// field 4 equals customer, line ends LF. 1 when a line matched; 0 otherwise.
int ReadCustomerOrders(const std::string& list_path, const std::string& region, const std::string& dealer,
                       const std::string& customer, std::string& sections);

// The ListOrder answer document of the section text: one ORDER per order
// line. Deletes the gateway's scratch file first. 1 when an ORDER was
// written; 0 otherwise (document then holds an empty DATA element, or is
// empty when the text holds no section).
int BuildListOrderDocument(const std::string& sections, const std::string& region, const std::string& dealer,
                           const std::string& scratch_path, std::string& document);
