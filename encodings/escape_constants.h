// The values behind the replacement character and the two escape prefixes.
// The engine and every encoding keep their own read-only copy of each, built
// from these initialisers so that the copies cannot drift apart.
#ifndef ICV_ESCAPE_CONSTANTS_H
#define ICV_ESCAPE_CONSTANTS_H

#define ICV_NON_ID_CHARS \
    { 0x3F } /* "?" */
#define ICV_NON_ID_PREFIX \
    { 0x4E, 0x49, 0x2D, 0x2D } /* "NI--" */
#define ICV_ILLEGAL_PREFIX \
    { 0x49, 0x4C, 0x2D, 0x2D } /* "IL--" */

#endif
