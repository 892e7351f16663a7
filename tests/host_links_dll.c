/* A C host that links the import library and calls the export directly. */
#include <stdio.h>

#include "KestrinCapture.h"

/* Makes two calls that must fail, one with process id 0 and one with a null window, and exits
   nonzero if either answers differently. */
int main(void)
{
    /* Nonzero starting values show that the refused call clears every output. */
    BYTE* pixels = (BYTE*)0x10;
    int width = 5, height = 6, failed = 0;
    float level = 7.0f;

    HRESULT hr = KS_CaptureWindow(GetDesktopWindow(), 0, &pixels, &width, &height, &level);
    if (hr != KS_E_INVALID_WINDOW || pixels != NULL || width != 0 || height != 0 || level != 0.0f) {
        printf("process id 0: got 0x%08lx\n", (unsigned long)hr);
        failed++;
    }
    hr = KS_CaptureWindow(NULL, 0, &pixels, &width, &height, &level);
    if (hr != E_INVALIDARG) {
        printf("null window: got 0x%08lx\n", (unsigned long)hr);
        failed++;
    }
    printf("%d passed, %d failed\n", 2 - failed, failed);
    return failed != 0;
}
