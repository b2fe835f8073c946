/* Export marker for the public C names of libnorvale_corvessa_engine.so.
 * The library is built with hidden visibility; only names marked NCE_API are exported. */
#ifndef NORVALE_NCE_API_H
#define NORVALE_NCE_API_H

#if defined(__GNUC__)
#define NCE_API __attribute__((visibility("default")))
/* Unnamed members are C11; this keeps strict C99 and C++ hosts free of pedantic errors. */
#define NCE_ANONYMOUS __extension__
#else
#define NCE_API
#define NCE_ANONYMOUS
#endif

#ifdef __cplusplus
#define NCE_EXTERN_C_BEGIN extern "C" {
#define NCE_EXTERN_C_END }
#else
#define NCE_EXTERN_C_BEGIN
#define NCE_EXTERN_C_END
#endif

#endif
