/*
 * Implements the board hook as a no-op.
 */
#include "platform_utils.h"

// Never dereferences pAppData, so null works.
void IL_ClientSetSecondaryDisplayParams(void *pAppData)
{
    (void)pAppData;
}
