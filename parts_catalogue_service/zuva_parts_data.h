/* The boundary between Dravo and the catalogue's parts-data library
 * ("ZuvaPartsData.dll", libZuvaPartsData.so on Linux).
 *
 * Any library that exports these three functions with the plain C calling
 * convention can serve. Texts are NUL-terminated, in the ANSI code page.
 * Every function returns non-zero on success.
 *
 * Ownership: Dravo owns every argument. The library may write into the
 * vehicle buffer (ZUVA_VEHICLE_BUFFER_SIZE bytes, the VIN at its start) and
 * appends to the result lists with list->add(list, text); the list copies the
 * text during the call, so the library may reuse its own storage afterwards.
 */
#ifndef ZUVA_PARTS_DATA_H
#define ZUVA_PARTS_DATA_H

#ifdef __cplusplus
extern "C" {
#endif

enum { ZUVA_VEHICLE_BUFFER_SIZE = 3688, ZUVA_PRICE_FIELD_SIZE = 12 };

typedef struct ZuvaTextList ZuvaTextList; /* owned by the caller */
struct ZuvaTextList {
  void (*add)(ZuvaTextList *self, const char *text);
};

/* Opens the catalogue's parts data for the calls that follow. The library may
 * append to debug_file while debug is not 0. */
int InitDataBase(const char *catalogue_ini, int debug, const char *debug_file);

/* Non-zero when the catalogue serves the vehicle whose VIN begins the buffer.
 * last_attempt is 1 for the requested catalogue or the last brand tried. */
int GetEpisType(char *vehicle, const char *catalogue_ini, int last_attempt);

/* Looks a part up for the identified vehicle by base number or part number and
 * appends one entry per matching spare part to the lists. Prices arrive as
 * fields of ZUVA_PRICE_FIELD_SIZE characters; the remarks list may be shorter
 * than the others. */
int GetTnrInfo(char *vehicle, const char *base_number, const char *part_number,
               ZuvaTextList *part_numbers, ZuvaTextList *invoice_texts, ZuvaTextList *prices,
               ZuvaTextList *groups, ZuvaTextList *stocks, ZuvaTextList *categories,
               ZuvaTextList *remarks, const char *catalogue_ini);

/* The function types Dravo looks up by name. */
typedef int (*InitDataBaseFunction)(const char *, int, const char *);
typedef int (*GetEpisTypeFunction)(char *, const char *, int);
typedef int (*GetTnrInfoFunction)(char *, const char *, const char *, ZuvaTextList *, ZuvaTextList *,
                                  ZuvaTextList *, ZuvaTextList *, ZuvaTextList *, ZuvaTextList *,
                                  ZuvaTextList *, const char *);

#ifdef __cplusplus
}
#endif

#endif /* ZUVA_PARTS_DATA_H */
