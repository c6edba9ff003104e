/*
 * Turns a last-error code into a short English phrase for messages. One switch picks the phrase
 * from the code alone, except for ERROR_DISK_FULL, which also asks whether the file size limit was
 * reached and so may read differently from one call to the next. The mapping is not one to one, so
 * callers should branch on the code and not on the text.
 */
#include "platform/last_error.h"
#include "zpk/zpk_errors.h"

namespace zpk {

const char* ErrorText(uint32_t code) {
    switch (code) {
        case ERROR_SUCCESS:
            return "no error";
        // Some phrases, like this one, tell what the code means for package work and differ from
        // the usual system wording.
        case ERROR_INVALID_FUNCTION:
            return "the file could not be placed";
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        case ERROR_PATH_NOT_FOUND:
            return "folder not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_INVALID_HANDLE:
            return "not an open package or file";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        case ERROR_BAD_FORMAT:
            return "not a package";
        // Worded for file ids in a chain; nothing about devices is meant here.
        case ERROR_NOT_SAME_DEVICE:
            return "the chain's file ids are already given";
        case ERROR_NO_MORE_FILES:
            return "no more files";
        case ERROR_WRITE_FAULT:
            return "write failed";
        case ERROR_READ_FAULT:
            return "read failed";
        case ERROR_SHARING_VIOLATION:
            return "in use by another writer";
        case ERROR_HANDLE_EOF:
            return "unexpected end of data";
        case ERROR_NOT_SUPPORTED:
            return "not supported";
        // Gives the same phrase as ERROR_ALREADY_EXISTS below, so the text does not show which of
        // the two codes was set.
        case 80:
            return "already exists";
        case ERROR_INVALID_PARAMETER:
            return "invalid argument";
        case ERROR_BROKEN_PIPE:
            return "the other side closed";
        case ERROR_OPEN_FAILED:
            return "cannot be opened";
        // Reads as a stopped operation, whereas a buffer that is too small has its own code,
        // ERROR_INSUFFICIENT_BUFFER.
        case ERROR_BUFFER_OVERFLOW:
            return "stopped";
        case ERROR_DISK_FULL:
            // In a run whose writes passed the file size limit, that limit is what filled up.
            return FileSizeLimitReached() ? FileSizeLimitText() : "disk full or no free entry";
        case ERROR_INSUFFICIENT_BUFFER:
            return "buffer too small";
        case 145:
            return "folder not empty";
        case ERROR_ALREADY_EXISTS:
            return "already exists";
        case ERROR_CAN_NOT_COMPLETE:
            return "cannot complete";
        case ERROR_FILE_INVALID:
            return "wrong piece size";
        case ERROR_FILE_CORRUPT:
            return "damaged data";
        case ERROR_UNKNOWN_FILE_KEY:
            return "file key not found";
        case ERROR_CHECKSUM_ERROR:
            return "checksum mismatch";
        case ERROR_RESERVED_NAME:
            return "reserved name";
        case ERROR_CUSTOM_STREAM:
            return "custom resource file failed";
        case ERROR_APK_READ_ONLY:
            return "zip members are read-only";
        case ERROR_BROKEN_DIRECTORY_TREE:
            return "broken folder tree";
        case ERROR_FILE_ID_MAP:
            return "file ids cannot be given";
        case ERROR_WRONG_PASSWORD:
            return "wrong password";
        // A code without a case still gets a phrase, so the result is never null on this path; the
        // number itself is lost.
        default:
            return "unknown error";
    }
}

}  // namespace zpk
