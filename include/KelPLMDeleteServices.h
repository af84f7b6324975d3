// KelPLMDeleteServices: the delete services of the PLM client.
//
// Every service is a static member that runs to completion on the caller's thread and returns a
// result code (KelResultCodes.h): zero or positive is a success, negative a failure. The one code
// of this library's own is KEL_S_DELETED_AFTER_RETRY (996), a success.
//
// Ownership, for every member:
//   - A list that a service fills for its caller holds one reference per entry, and that
//     reference belongs to the caller, who releases each entry before emptying the list.
//   - An input list is only read; nothing in it is released.
//   - A list passed by value is the service's own copy of the pointers; it takes no references.
//   - Where a service empties an output list on entry, it drops the old entries without
//     releasing them: they stay the caller's to release.
//   - Every reference a service takes for its own work is given back before it returns.
#pragma once

#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServicesExport.h"
#include "KelPlatform.h"

// The deletion went through after refused objects had been set aside.
constexpr long KEL_S_DELETED_AFTER_RETRY = 996;

class KEL_DELETE_SERVICES_API KelPLMDeleteServices {
public:
    // The class is a namespace of services and has no state; it keeps the special members of an
    // empty class. The assignments are defined in the library so that they are exported.
    KelPLMDeleteServices() = default;
    KelPLMDeleteServices(const KelPLMDeleteServices&) = default;
    KelPLMDeleteServices(KelPLMDeleteServices&&) = default;
    // Both return the left-hand object, unchanged.
    KelPLMDeleteServices& operator=(const KelPLMDeleteServices& other);
    KelPLMDeleteServices& operator=(KelPLMDeleteServices&& other) noexcept;
    ~KelPLMDeleteServices() = default;

    // ---- Delete execution ----------------------------------------------------------------

    // Deletes `components` through the adapter. When the adapter refuses some objects, their
    // errors are added to `monitor` (when not null; the pointer itself is never changed), the
    // refused objects and everything below them are set aside, and the rest is deleted again,
    // as long as something was set aside and something is left.
    //   S_OK                        the first attempt went through
    //   KEL_S_DELETED_AFTER_RETRY   a later attempt went through; the objects set aside stay
    //   E_FAIL                      no component had an identificator, or nothing deletable
    //                               was left
    //   other negative codes        the adapter failed for a reason a retry cannot mend
    // `components` is only read.
    static long RunDelete(KelListPtrKelIPLMComponent& components, KelIAdpErrorMonitor*& monitor);

    // Checks `components` with the reporter form of IsDeleteAuthorized and, on exactly S_OK,
    // deletes all of them through the adapter (without a monitor).
    //   negative                the check's code; nothing deleted
    //   E_FAIL                  also when the check answered any other success than S_OK (the
    //                           simulation had a reservation); nothing deleted
    //   otherwise               the adapter's code for the deletion
    // `authorized` holds what the check put there, also after the deletion; its entries are the
    // caller's to release. Entries for the first blocked object go to `ioReporter`.
    static long RunDelete(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& authorized, KelIReporter& ioReporter);

    // Appends the adapter identificator of each component to `identificators`, each with one
    // reference for the caller; components without one leave no entry. Always S_OK.
    static long GetAdpIdenticicatorsFromPLMComponents(
        KelListPtrKelIPLMComponent components, KelListPtrKelIAdpPLMIdentificator& identificators);

    // Appends a component for each identificator to `components`, each with one reference for
    // the caller; identificators that give none leave no entry. Always S_OK.
    static long GetPLMComponentsFromAdpIdenticicators(
        KelListPtrKelIAdpPLMIdentificator identificators, KelListPtrKelIPLMComponent& components);

    // ---- Structure navigation -----------------------------------------------------------

    // Empties `references` (without releasing) and appends the candidates that are references,
    // in order, each with one reference for the caller. Always S_OK.
    static long GetReferenceFromParentsList(KelListPtrKelIPLMComponent candidates,
                                            KelListPtrKelIPLMComponent& references);

    // ---- Delete authorization -----------------------------------------------------------

    // Reads the display name of each object. Empties `names` first (unless the input is empty),
    // then appends one name per (row, matching identificator) pair, in row order.
    //   E_INVALIDARG  `identificators` is empty; `names` untouched
    //   E_FAIL        the lookup failed; names appended before the failure stay
    //   otherwise     the last success code of the lookup
    static long GetObjectNames(KelListPtrKelIAdpPLMIdentificator& identificators,
                               KelListValKelUnicodeString& names);

    // Simulates the deletion of `components` and hands the findings to `monitor` (one cell per
    // error; the pointer itself is never changed). Empties both output lists on entry (without
    // releasing), then fills `authorized` with components of the simulated objects without
    // errors, less the children of blocked objects, and `childrenOfBlocked` with the distinct
    // children of the blocked objects; every entry carries one reference for the caller.
    //   S_OK          nothing is blocked; `authorized` holds every simulated object
    //   E_FAIL        an object is blocked (both lists filled as above), or the check could not
    //                 be completed: the simulation gave no rows to walk, the display names could
    //                 not be read, or a step of the walk failed. Whenever it cannot tell every
    //                 blocked object and its children (a step of the walk failed, a blocked row
    //                 names no object or gives no component, a child could not be read or made,
    //                 an object could not be compared with the children), `authorized` comes
    //                 back empty; `childrenOfBlocked` keeps the children found. The children are
    //                 those the child query gives: one that answers with no record has none
    //   E_INVALIDARG  no component had an identificator, or `monitor` is null; lists empty
    //   other         negative codes of the simulation or of the monitor; lists empty
    static long IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                   KelListPtrKelIPLMComponent& authorized,
                                   KelListPtrKelIPLMComponent& childrenOfBlocked,
                                   KelIAdpErrorMonitor*& monitor);

    // All or nothing: either every component may be deleted and `authorized` receives the
    // caller's own non-null components (one new reference each, the caller's), or the errors of
    // the first blocked object go to `ioReporter` under that object's own display name (an
    // empty name when none can be read for it), `authorized` stays empty and the result is
    // E_FAIL. `authorized` is emptied on entry without releasing.
    //   S_OK          nothing is blocked, or the simulation gave no rows
    //   positive      the simulation's own reservation; every component authorized, nothing
    //                 walked
    //   E_FAIL        an object is blocked, the names could not be read, or a step of the walk
    //                 failed
    //   E_INVALIDARG  no component had an identificator
    //   other         a negative code of the simulation, passed on; `authorized` empty
    static long IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                   KelListPtrKelIPLMComponent& authorized,
                                   KelIReporter& ioReporter);

    // ---- Error conversion ---------------------------------------------------------------

    // Records `error` as a new cell of `monitor` attached to `identificator` (null allowed),
    // with the error's message parameters (at most three a group) copied onto the cell's error.
    // `error` and `identificator` are borrowed and `monitor` is never changed; the new cell
    // lives on in the monitor, and the service keeps no reference to it.
    //   S_OK    the cell was made and the error had message parameters (also when the cell gave
    //           no error to copy them onto)
    //   E_FAIL  no error, no monitor or no cell made; or the error had no parameters, in which
    //           case the new cell stays in the monitor without them
    static long GetMessageFromErrorToErrorMonitor(KelError* error,
                                                  KelIAdpPLMIdentificator* identificator,
                                                  KelIAdpErrorMonitor*& monitor);

    // Copies every reporter entry into `monitor` once per identifiable component, one cell per
    // (component, entry) pair, in that order. `reporter`, `monitor` and `components` are only
    // read. `cell` receives each new cell in turn, and the service gives back the one before
    // when it goes on to the next entry: on return `cell` holds the last cell made, with one
    // reference that the caller releases, or null when the last creation after a cell of this
    // call gave none. When the call makes no cell, `cell` keeps its value on entry; a value it
    // held on entry is overwritten, never released.
    //   E_FAIL     `components` is empty; nothing is called
    //   otherwise  the result of the last component or entry lookup made (GetPLMID,
    //              GetAdpIdentificatorFromPLMID, the entry's GetError), failures included
    static long KelReporterToAdpErrorMonitorConvertor(KelIReporter*& reporter,
                                                      KelIAdpErrorMonitor*& monitor,
                                                      KelListPtrKelIPLMComponent& components,
                                                      KelIAdpErrorCell*& cell);

    // ---- Delete-object lists ------------------------------------------------------------

    // Appends a new record (plain `new`) per non-null component to `records`, behind what it
    // held: the component with one reference, its context index, and as context component, with
    // one reference, the component itself for an index of 0 or less, else the entry of
    // `contexts` the index designates, or null when it designates none or a null entry. The
    // records and their references are the caller's (KelListPtrDeleteObj.h says how to free
    // them). E_FAIL, with nothing made, when `components` is empty or its size differs from that
    // of `contextIndices`; else S_OK.
    static long BuildListOfDeleteObjs(KelListPtrKelIPLMComponent components,
                                      KelRawCollint contextIndices,
                                      KelListPtrKelIPLMComponent contexts,
                                      KelListPtrDeleteObj& records);

    // Empties `components` (without releasing) and appends the component of each record, with
    // one reference for the caller. S_OK when every record gave one; E_FAIL when a record or its
    // component was missing, with the components found still in the list.
    static long GetListOfCompsFromDeleteObjs(const KelListPtrDeleteObj& records,
                                             KelListPtrKelIPLMComponent& components);

    // Appends, for each non-null record, its context index to `contextIndices` and its context
    // component, when it has one, to `contexts` with one reference for the caller. S_OK when both
    // lists are then exactly as long as `records` (what they held before counts); else E_FAIL,
    // with what was appended kept.
    static long GetListOfContextDataFromDeleteObjs(const KelListPtrDeleteObj& records,
                                                   KelRawCollint& contextIndices,
                                                   KelListPtrKelIPLMComponent& contexts);

    // Appends the records of references to `referenceRecords` and those of representation
    // references to `repReferenceRecords`, in record order (the same record pointers; no
    // reference taken or given back). Nothing is placed when a record or its component is
    // missing; a record whose type cannot be read, or of another kind, is placed nowhere. S_OK
    // only when both outputs are non-empty and together exactly as long as `records` (what they
    // held before counts): a list of one kind only gives E_FAIL. E_FAIL for an empty `records`.
    static long FilterDelObjForQueries(const KelListPtrDeleteObj& records,
                                       KelListPtrDeleteObj& referenceRecords,
                                       KelListPtrDeleteObj& repReferenceRecords);

    // Appends, for each non-null authorized component, the first record whose component is the
    // same PLM object (the same record pointer; no reference taken). S_OK when
    // `authorizedRecords` is then exactly as long as `authorizedComponents`; else E_FAIL, with
    // what was found kept.
    static long GetContextsOfAuthorizedCompsForBL(const KelListPtrDeleteObj& records,
                                                  KelListPtrKelIPLMComponent authorizedComponents,
                                                  KelListPtrDeleteObj& authorizedRecords);

    // Completes pending records from completed ones. The pending and the completed side each
    // pair a component with the position of its record in `records`. A pending component that is
    // the same PLM object as a completed one has its record take over that record's context
    // (component and index; a null record, or a position outside `records`, moves nothing) and,
    // unless its index is below 1, leaves the pending side: its reference is given back, and its
    // record's component joins the completed side with one new reference for the caller. Passes
    // repeat until one completes nothing. S_OK only when `pendingComponents` was empty on entry,
    // else E_FAIL (also when everything was completed): callers read the lists.
    static long RecursviveCompleteAfterParentCall(KelListPtrKelIPLMComponent& pendingComponents,
                                                  KelListPtrKelIPLMComponent& completedComponents,
                                                  KelRawCollint& pendingIndices,
                                                  KelRawCollint& completedIndices,
                                                  KelListPtrDeleteObj& records);

    // ---- Reusable objects ---------------------------------------------------------------

    // Validates each component with the business logic: refused ones go to `excluded` with one
    // exclusion message each in `messages`, accepted ones to `accepted`; both lists' entries carry
    // one reference for the caller. E_FAIL when the inputs do not line up or a validation failed.
    static long RunValidationForReusableObjects(KelListPtrKelIPLMComponent components,
                                                KelListValKelIInstance_var componentProxies,
                                                KelListValKelIInstance_var contextProxies,
                                                KelListPtrKelIPLMComponent& excluded,
                                                KelListValKelUnicodeString& messages,
                                                KelListPtrKelIPLMComponent& accepted);

    // Validates reusable components and, when some are refused, rewrites `components` (emptied
    // without releasing, then refilled with new references) without them, their children and
    // the parts owning refused mandatory representation references. `excluded` receives the
    // refused ones with one reference each for the caller. S_FALSE when something was refused.
    // A selection of logical and functional objects only (TestifRFLPTMP) is left as it is, with
    // S_OK; a mixed one is validated as a whole, whatever its order.
    static long ManagementForReusableObjects(const KelListPtrDeleteObj& deleteObjects,
                                             KelListPtrKelIPLMComponent& components,
                                             KelListPtrKelIPLMComponent& excluded,
                                             KelListValKelUnicodeString& messages);

    // E_FAIL when the selection is made of logical or functional objects only: every non-null
    // component (at least one) is of such a type. S_OK for any other selection, a mixed one
    // included.
    static long TestifRFLPTMP(KelListPtrKelIPLMComponent components);

private:
    friend class KelPLMDeleteServicesTestPeer;

    // One deletion attempt (level 0) or retry (level 1) of `references`, and the retries at
    // level 1 that follow it, one after the other on a flat stack; see RunDelete.
    static long DeleteReferencesRecursive(const KelListPtrKelIAdpPLMIdentificator& references,
                                          KelIAdpErrorMonitor*& monitor, int level);
    // Appends to `retry` (one reference each, the caller's) the references that neither a cell of
    // `privateMonitor` names nor lie below such an object. E_FAIL when at least one was left out.
    static long GetOutBadReferencesFromDeleteReferences(
        const KelListPtrKelIAdpPLMIdentificator& references, KelIAdpErrorMonitor*& privateMonitor,
        KelListPtrKelIAdpPLMIdentificator& retry);
    // Appends each distinct child object of `components` (by PLM id, in the order first found)
    // to `children` with one reference for the caller. E_FAIL for an empty input; otherwise the
    // child query's code, with nothing appended when it failed.
    static long GetChildren(KelListPtrKelIPLMComponent& components,
                            KelListPtrKelIPLMComponent& children);
    // Appends to `parents` one parent reference per component, each with one reference for the
    // caller. The first component decides the way for all: a representation reference is looked
    // up through its representation instances (a parent only when exactly one reference is
    // above it); anything else through where-used, where a component without parent stands for
    // itself. S_OK when `parents` is then as long as `components` (earlier entries count), else
    // E_FAIL; an empty `components` looks nothing up.
    static long GetParent(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& parents);
    // Takes out of `toDelete` every entry of the same PLM object as one of `children`, giving
    // back the reference the entry held; the rest keeps its order. Always S_OK.
    static long RemoveIncompatibleChildrenFromListToDelete(KelListPtrKelIPLMComponent& toDelete,
                                                           KelListPtrKelIPLMComponent children);
    // For each refused mandatory representation reference of `excluded`, takes every entry of
    // its owner (the entry of `owners` at its first position in `components`, by pointer) out
    // of `accepted`, giving back the reference each entry held. Always S_OK.
    static long Remove3DPartForExcludedRepRefOf3DPart(KelListPtrKelIPLMComponent& excluded,
                                                      KelListPtrKelIPLMComponent& accepted,
                                                      KelListPtrKelIPLMComponent& components,
                                                      KelListPtrKelIPLMComponent& owners);
    static long _GetProxiesFromPLMComps(const KelListPtrKelIPLMComponent& components,
                                        KelListValKelIInstance_var& proxies);
    static long _MapRootsfromBLwithRootProxies(KelListValKelIInstance_var handles,
                                               KelRawCollint positions,
                                               KelListValKelIInstance_var& roots);
    static long _RunDeleteValidation(KelListPtrKelIPLMComponent components,
                                     KelListValKelIInstance_var componentProxies,
                                     KelListValKelIInstance_var contextProxies,
                                     KelListPtrKelIPLMComponent& excluded,
                                     KelListValKelUnicodeString& messages,
                                     KelListPtrKelIPLMComponent& accepted);
};

// Marks the library as this platform's delete services; always 1.
extern "C" KEL_DELETE_SERVICES_API int MORVANE_ZUL2_INTERNAL_Tarnwick();
