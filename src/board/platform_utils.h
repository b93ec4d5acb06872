/* Board-specific hooks of the scaler client. */
#ifndef PLATFORM_UTILS_H
#define PLATFORM_UTILS_H

/* Sets up a secondary display where the board has one; this board has none. */
void IL_ClientSetSecondaryDisplayParams(void *pAppData);

#endif
