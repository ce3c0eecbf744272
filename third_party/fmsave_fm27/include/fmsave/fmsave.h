/* The stand-in save reader's C interface. The program loads the library at run time (dlopen) and
 * looks these symbols up by name; nothing else of the library is visible. Every call that can fail
 * returns FMSAVE_OK or an error kind and fills the caller's fmsave_error. No call ends the process.
 *
 * Values (info, validation report, rows) cross in the binary form described in FORMAT.md
 * ("Value encoding"); fmsave/encoding.hpp reads and writes it. */
#ifndef FMSAVE_FMSAVE_H
#define FMSAVE_FMSAVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMSAVE_ABI_VERSION 1

enum fmsave_status {
  FMSAVE_OK = 0,
  FMSAVE_E_READER_CHECK = 1,     /* the reader's checks of a table failed */
  FMSAVE_E_UNSUPPORTED_GAME = 2, /* the save's game is not supported */
  FMSAVE_E_FILE_NOT_FOUND = 3,
  FMSAVE_E_OS = 4,
  FMSAVE_E_VALUE = 5, /* malformed input: corrupt, truncated or empty file, bad bytes */
  FMSAVE_E_KEY = 6,   /* no such table or section; the message is the name */
  FMSAVE_E_RUNTIME = 7
};

typedef struct fmsave_error {
  int kind;             /* an fmsave_status */
  char type_name[48];   /* ReaderCheckError, UnsupportedGameError, FileNotFoundError, OSError, ... */
  char message[2048];   /* truncated to fit, always terminated */
} fmsave_error;

/* Bytes owned by the library: release with fmsave_buffer_free (cursor batches excepted). */
typedef struct fmsave_buffer {
  const uint8_t* data;
  size_t size;
  void* owner;
} fmsave_buffer;

/* One public member of a save object, as a scripting reader would list them. */
typedef struct fmsave_member {
  const char* name;  /* valid while the save is open */
  int callable;      /* 0: a plain attribute */
  int required_args; /* parameters without a default; 0 for tables */
  int inspectable;   /* 0: the parameters cannot be listed */
} fmsave_member;

typedef struct fmsave_save fmsave_save;
typedef struct fmsave_cursor fmsave_cursor;

int fmsave_abi_version(void);
/* The reader serves the FM27 layout only while this flag is on (off at load). */
void fmsave_set_experimental_fm27(int on);

int fmsave_open(const char* path, fmsave_save** out, fmsave_error* err);
void fmsave_close(fmsave_save* save); /* null is fine */

/* One encoded record: game_version, build, save_name, game_date, save_uid, ..., sections. */
int fmsave_info(fmsave_save* save, fmsave_buffer* out, fmsave_error* err);
/* One encoded record {readers: [{reader, status, message?}]}. */
int fmsave_validate_save(fmsave_save* save, fmsave_buffer* out, fmsave_error* err);

size_t fmsave_member_count(fmsave_save* save);
int fmsave_member_at(fmsave_save* save, size_t index, fmsave_member* out); /* in name order */

/* Reading one table: open a cursor, take the declared columns, then batches of rows until a batch
 * with zero rows. A batch is `nrows` rows of one value per column each; record key lists defined in
 * a batch are valid only within it. The batch bytes stay valid until the next call on the cursor. */
int fmsave_table_open(fmsave_save* save, const char* name, fmsave_cursor** out, fmsave_error* err);
int fmsave_table_columns(fmsave_cursor* cursor, fmsave_buffer* out, fmsave_error* err); /* encoded list of text */
uint64_t fmsave_table_row_count(fmsave_cursor* cursor); /* as the table declares it: for reserving room */
int fmsave_table_next(fmsave_cursor* cursor, const uint8_t** data, size_t* size, size_t* nrows,
                      fmsave_error* err);
void fmsave_table_close(fmsave_cursor* cursor);

/* The stored bytes of a raw section, decompressed. */
int fmsave_read_section(fmsave_save* save, const char* name, fmsave_buffer* out, fmsave_error* err);
/* Decodes the match_stats_cfg section into one encoded list of column names followed by a row
 * count (varint) and that many rows (one value per column). */
int fmsave_team_match_stats(const uint8_t* data, size_t size, fmsave_buffer* out, fmsave_error* err);

void fmsave_buffer_free(fmsave_buffer* buffer);

#ifdef __cplusplus
}
#endif

#endif
