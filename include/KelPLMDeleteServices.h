// SPDX-License-Identifier: Apache-2.0
/// @file
/// KelPLMDeleteServices: the delete services of the PLM client.
///
/// Every service is a static member that runs to completion on the caller's thread and returns a
/// result code (KelResultCodes.h): zero or positive is a success, negative a failure. The one code
/// of this library's own is KEL_S_DELETED_AFTER_RETRY (996), a success.
///
/// Ownership, for every member:
///   - A list that a service fills for its caller holds one reference per entry, and that
///     reference belongs to the caller, who releases each entry before emptying the list.
///   - An input list is only read; nothing in it is released.
///   - A list passed by value is the service's own copy of the pointers; it takes no references.
///   - Where a service empties an output list on entry, it drops the old entries without
///     releasing them: they stay the caller's to release.
///   - Every reference a service takes for its own work is given back before it returns.
#pragma once

#include "KelListPtrDeleteObj.h"
#include "KelPLMDeleteServicesExport.h"
#include "KelPLMDeleteServicesVersion.h"
#include "KelPlatform.h"

/// The deletion went through after refused objects had been set aside.
constexpr long KEL_S_DELETED_AFTER_RETRY = 996;

/// The delete services: a class of static services without state. The file's description says
/// who owns what every service hands out.
class KEL_DELETE_SERVICES_API KelPLMDeleteServices {
public:
    /// The class is a namespace of services and has no state; it keeps the special members of an
    /// empty class.
    KelPLMDeleteServices() = default;
    /// Copies nothing: the class has no state.
    KelPLMDeleteServices(const KelPLMDeleteServices&) = default;
    /// Moves nothing: the class has no state.
    KelPLMDeleteServices(KelPLMDeleteServices&&) = default;
    /// Defined in the library so that it is exported.
    /// @param other  the object assigned from; unchanged.
    /// @return the left-hand object, unchanged.
    KelPLMDeleteServices& operator=(const KelPLMDeleteServices& other);
    /// Defined in the library so that it is exported.
    /// @param other  the object assigned from; unchanged.
    /// @return the left-hand object, unchanged.
    KelPLMDeleteServices& operator=(KelPLMDeleteServices&& other) noexcept;
    ~KelPLMDeleteServices() = default;

    /// @name Delete execution
    /// @{

    /// Deletes `components` through the adapter, setting refused objects aside and retrying.
    ///
    /// When the adapter refuses some objects, their errors are added to `monitor`, the refused
    /// objects and everything below them are set aside, and the rest is deleted again, as long as
    /// something was set aside and something is left.
    /// @param[in] components  the components to delete; only read.
    /// @param[in,out] monitor  receives one cell per refusal when not null; the pointer itself is
    ///                         never changed.
    /// @retval S_OK                       the first attempt went through
    /// @retval KEL_S_DELETED_AFTER_RETRY  a later attempt went through; the objects set aside stay
    /// @retval E_FAIL                     no component had an identificator, or nothing deletable
    ///                                    was left; also when the adapter answered E_FAIL and no
    ///                                    private monitor could be made to read its refusals:
    ///                                    then nothing is set aside or tried again, and `monitor`
    ///                                    gets no cell
    /// @retval "other negative codes"     the adapter failed for a reason a retry cannot mend
    static long RunDelete(KelListPtrKelIPLMComponent& components, KelIAdpErrorMonitor*& monitor);

    /// Checks `components` with the reporter form of IsDeleteAuthorized and, on exactly S_OK,
    /// deletes all of them through the adapter (without a monitor).
    /// @param[in] components  the components to check and delete; only read.
    /// @param[out] authorized  holds what the check put there, also after the deletion; its
    ///                         entries are the caller's to release, on success and on failure.
    /// @param[in,out] ioReporter  receives the entries for the first blocked object.
    /// @retval "negative"   the check's code; nothing deleted
    /// @retval E_FAIL       also when the check answered any other success than S_OK (the
    ///                      simulation had a reservation); nothing deleted
    /// @retval "otherwise"  the adapter's code for the deletion
    static long RunDelete(KelListPtrKelIPLMComponent& components,
                          KelListPtrKelIPLMComponent& authorized, KelIReporter& ioReporter);

    /// Appends the adapter identificator of each component to `identificators`.
    /// @param[in] components  the components; the service's own copy of the pointers.
    /// @param[out] identificators  receives, behind what it held, one identificator per component
    ///                             that has one, each with one reference for the caller;
    ///                             components without one leave no entry.
    /// @retval S_OK  always
    static long GetAdpIdenticicatorsFromPLMComponents(
        KelListPtrKelIPLMComponent components, KelListPtrKelIAdpPLMIdentificator& identificators);

    /// Appends a component for each identificator to `components`.
    /// @param[in] identificators  the identificators; the service's own copy of the pointers.
    /// @param[out] components  receives, behind what it held, one component per identificator
    ///                         that gives one, each with one reference for the caller;
    ///                         identificators that give none leave no entry.
    /// @retval S_OK  always
    static long GetPLMComponentsFromAdpIdenticicators(
        KelListPtrKelIAdpPLMIdentificator identificators, KelListPtrKelIPLMComponent& components);

    /// @}
    /// @name Structure navigation
    /// @{

    /// Keeps the candidates that are references.
    /// @param[in] candidates  the components to sort out; the service's own copy of the pointers.
    /// @param[out] references  emptied (without releasing), then receives the candidates that are
    ///                         references, in order, each with one reference for the caller.
    /// @retval S_OK  always
    static long GetReferenceFromParentsList(KelListPtrKelIPLMComponent candidates,
                                            KelListPtrKelIPLMComponent& references);

    /// @}
    /// @name Delete authorization
    /// @{

    /// Reads the display name of each object.
    /// @param[in] identificators  the objects whose names are read; only read.
    /// @param[out] names  emptied first (unless the input is empty), then receives one name per
    ///                    (row, matching identificator) pair, in row order; on E_FAIL the names
    ///                    appended before the failure stay.
    /// @retval E_INVALIDARG  `identificators` is empty; `names` untouched
    /// @retval E_FAIL        the lookup failed; names appended before the failure stay
    /// @retval "otherwise"   the last success code of the lookup
    static long GetObjectNames(KelListPtrKelIAdpPLMIdentificator& identificators,
                               KelListValKelUnicodeString& names);

    /// Simulates the deletion of `components` and hands the findings to `monitor`.
    ///
    /// Both output lists are emptied on entry (without releasing); every entry put there carries
    /// one reference for the caller, on success and on failure.
    /// @param[in] components  the components to check; only read.
    /// @param[out] authorized  receives components of the simulated objects without errors, less
    ///                         the children of blocked objects.
    /// @param[out] childrenOfBlocked  receives the distinct children of the blocked objects.
    /// @param[in,out] monitor  receives one cell per error; the pointer itself is never changed.
    /// @retval S_OK          nothing is blocked; `authorized` holds every simulated object
    /// @retval E_FAIL        an object is blocked (both lists filled as above), or the check could
    ///                       not be completed: the simulation gave no rows to walk, the display
    ///                       names could not be read, or a step of the walk failed. Whenever it
    ///                       cannot tell every blocked object and its children (a step of the
    ///                       walk failed, a blocked row names no object or gives no component, a
    ///                       child could not be read or made, an object could not be compared
    ///                       with the children), `authorized` comes back empty;
    ///                       `childrenOfBlocked` keeps the children found. The children are those
    ///                       the child query gives: one that answers with no record has none
    /// @retval E_INVALIDARG  no component had an identificator, or `monitor` is null; lists empty
    /// @retval "other"       negative codes of the simulation or of the monitor; lists empty
    static long IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                   KelListPtrKelIPLMComponent& authorized,
                                   KelListPtrKelIPLMComponent& childrenOfBlocked,
                                   KelIAdpErrorMonitor*& monitor);

    /// All or nothing: either every component may be deleted, or none is authorized.
    ///
    /// Either every component may be deleted and `authorized` receives the caller's own non-null
    /// components, or the errors of the first blocked object go to `ioReporter` under that
    /// object's own display name (an empty name when none can be read for it), `authorized` stays
    /// empty and the result is E_FAIL.
    /// @param[in] components  the components to check; only read.
    /// @param[out] authorized  emptied on entry without releasing; on success receives the
    ///                         caller's own non-null components, one new reference each, the
    ///                         caller's; empty on failure.
    /// @param[in,out] ioReporter  receives the errors of the first blocked object.
    /// @retval S_OK          nothing is blocked, or the simulation gave no iterator at all
    /// @retval "positive"    the simulation's own reservation; every component authorized,
    ///                       nothing walked
    /// @retval E_FAIL        an object is blocked, the names could not be read (which includes an
    ///                       iterator that has no rows), or a step of the walk failed
    /// @retval E_INVALIDARG  no component had an identificator
    /// @retval "other"       a negative code of the simulation, passed on; `authorized` empty
    static long IsDeleteAuthorized(KelListPtrKelIPLMComponent& components,
                                   KelListPtrKelIPLMComponent& authorized,
                                   KelIReporter& ioReporter);

    /// @}
    /// @name Error conversion
    /// @{

    /// Records `error` as a new cell of `monitor`, with the error's message parameters.
    ///
    /// The message parameters (at most three a group) are copied onto the cell's error: the whole
    /// message's and those of parts 1 to 3, each part starting where the parts before it end. A
    /// part whose count is zero or negative is not copied, and a negative count counts as zero
    /// where the later parts start, so that no group starts before the error's parameter array.
    /// The new cell lives on in the monitor, and the service keeps no reference to it.
    /// @param[in] error  the error; borrowed.
    /// @param[in] identificator  the object the cell is attached to; borrowed, null allowed.
    /// @param[in,out] monitor  receives the new cell; the pointer itself is never changed.
    /// @retval S_OK    the cell was made and the error had message parameters (also when the cell
    ///                 gave no error to copy them onto)
    /// @retval E_FAIL  no error, no monitor or no cell made; or the error had no parameters, in
    ///                 which case the new cell stays in the monitor without them
    static long GetMessageFromErrorToErrorMonitor(KelError* error,
                                                  KelIAdpPLMIdentificator* identificator,
                                                  KelIAdpErrorMonitor*& monitor);

    /// Copies every reporter entry into `monitor` once per identifiable component.
    ///
    /// One cell is made per (component, entry) pair, in that order.
    /// @param[in] reporter  the entries to copy; only read.
    /// @param[in,out] monitor  receives the cells; only read as a pointer.
    /// @param[in] components  the components; only read.
    /// @param[in,out] cell  receives each new cell in turn, and the service gives back the one
    ///                      before when it goes on to the next entry: on return it holds the last
    ///                      cell made, with one reference that the caller releases, or null when
    ///                      the last creation after a cell of this call gave none. When the call
    ///                      makes no cell, `cell` keeps its value on entry; a value it held on
    ///                      entry is overwritten, never released.
    /// @retval E_FAIL       `components` is empty; nothing is called
    /// @retval "otherwise"  the result of the last component or entry lookup made (GetPLMID,
    ///                      GetAdpIdentificatorFromPLMID, the entry's GetError), failures included
    static long KelReporterToAdpErrorMonitorConvertor(KelIReporter*& reporter,
                                                      KelIAdpErrorMonitor*& monitor,
                                                      KelListPtrKelIPLMComponent& components,
                                                      KelIAdpErrorCell*& cell);

    /// @}
    /// @name Delete-object lists
    /// @{

    /// Appends a new record (plain `new`) per non-null component to `records`.
    ///
    /// Each record holds the component with one reference, its context index, and as context
    /// component, with one reference, the component itself for an index of 0 or less, else the
    /// entry of `contexts` the index designates, or null when it designates none or a null entry.
    /// @param[in] components  the components; the service's own copy of the pointers.
    /// @param[in] contextIndices  the 1-based context index of each component.
    /// @param[in] contexts  the context components; the service's own copy of the pointers.
    /// @param[out] records  receives the new records behind what it held. The records and their
    ///                      references are the caller's (KelListPtrDeleteObj.h says how to free
    ///                      them); on failure nothing is made.
    /// @retval S_OK    the records were made
    /// @retval E_FAIL  `components` is empty or its size differs from that of `contextIndices`;
    ///                 nothing made
    static long BuildListOfDeleteObjs(KelListPtrKelIPLMComponent components,
                                      KelRawCollint contextIndices,
                                      KelListPtrKelIPLMComponent contexts,
                                      KelListPtrDeleteObj& records);

    /// Lists the component of each record.
    /// @param[in] records  the records; only read.
    /// @param[out] components  emptied (without releasing), then receives the component of each
    ///                         record, with one reference for the caller; on E_FAIL the
    ///                         components found stay in the list.
    /// @retval S_OK    every record gave one
    /// @retval E_FAIL  a record or its component was missing, with the components found still in
    ///                 the list
    static long GetListOfCompsFromDeleteObjs(const KelListPtrDeleteObj& records,
                                             KelListPtrKelIPLMComponent& components);

    /// Lists the context data of each non-null record.
    /// @param[in] records  the records; only read.
    /// @param[out] contextIndices  receives, behind what it held, the context index of each
    ///                             non-null record.
    /// @param[out] contexts  receives, behind what it held, the context component of each
    ///                       non-null record that has one, with one reference for the caller;
    ///                       on E_FAIL what was appended is kept.
    /// @retval S_OK    both lists are then exactly as long as `records` (what they held before
    ///                 counts)
    /// @retval E_FAIL  otherwise, with what was appended kept
    static long GetListOfContextDataFromDeleteObjs(const KelListPtrDeleteObj& records,
                                                   KelRawCollint& contextIndices,
                                                   KelListPtrKelIPLMComponent& contexts);

    /// Splits the records into those of references and those of representation references.
    ///
    /// The outputs receive the same record pointers, in record order; no reference is taken or
    /// given back. Nothing is placed when a record or its component is missing; a record whose
    /// type cannot be read, or of another kind, is placed nowhere.
    /// @param[in] records  the records; only read.
    /// @param[out] referenceRecords  receives, behind what it held, the records of references.
    /// @param[out] repReferenceRecords  receives, behind what it held, the records of
    ///                                  representation references.
    /// @retval S_OK    both outputs are non-empty and together exactly as long as `records` (what
    ///                 they held before counts)
    /// @retval E_FAIL  otherwise: a list of one kind only gives E_FAIL, and so does an empty
    ///                 `records`
    static long FilterDelObjForQueries(const KelListPtrDeleteObj& records,
                                       KelListPtrDeleteObj& referenceRecords,
                                       KelListPtrDeleteObj& repReferenceRecords);

    /// Finds the record of each authorized component.
    /// @param[in] records  the records; only read.
    /// @param[in] authorizedComponents  the authorized components; the service's own copy of the
    ///                                  pointers.
    /// @param[out] authorizedRecords  receives, behind what it held, for each non-null authorized
    ///                                component the first record whose component is the same
    ///                                PLM object (the same record pointer; no reference taken);
    ///                                on E_FAIL what was found is kept.
    /// @retval S_OK    `authorizedRecords` is then exactly as long as `authorizedComponents`
    /// @retval E_FAIL  otherwise, with what was found kept
    static long GetContextsOfAuthorizedCompsForBL(const KelListPtrDeleteObj& records,
                                                  KelListPtrKelIPLMComponent authorizedComponents,
                                                  KelListPtrDeleteObj& authorizedRecords);

    /// Completes pending records from completed ones.
    ///
    /// The pending and the completed side each pair a component with the position of its record
    /// in `records`. A pending component that is the same PLM object as a completed one has its
    /// record take over that record's context (component and index; a null record, or a position
    /// outside `records`, moves nothing) and, unless its index is below 1, leaves the pending
    /// side: its reference is given back, and its record's component joins the completed side
    /// with one new reference for the caller. Passes repeat until one completes nothing.
    /// @param[in,out] pendingComponents  the pending components; those completed leave it, their
    ///                                   references given back.
    /// @param[in,out] completedComponents  the completed components; receives the components that
    ///                                     join, with one new reference each for the caller.
    /// @param[in,out] pendingIndices  the positions in `records` of the pending components'
    /// records.
    /// @param[in,out] completedIndices  the positions in `records` of the completed components'
    ///                                  records.
    /// @param[in,out] records  the records; the completed ones change their context in place.
    /// @retval S_OK    `pendingComponents` was empty on entry
    /// @retval E_FAIL  otherwise (also when everything was completed): callers read the lists
    static long RecursviveCompleteAfterParentCall(KelListPtrKelIPLMComponent& pendingComponents,
                                                  KelListPtrKelIPLMComponent& completedComponents,
                                                  KelRawCollint& pendingIndices,
                                                  KelRawCollint& completedIndices,
                                                  KelListPtrDeleteObj& records);

    /// @}
    /// @name Reusable objects
    /// @{

    /// Validates each component with the business logic.
    /// @param[in] components  the components; the service's own copy of the pointers.
    /// @param[in] componentProxies  the knowledge-instance handle of each component.
    /// @param[in] contextProxies  the knowledge-instance handle of each component's context.
    /// @param[out] excluded  receives the refused components, each with one reference for the
    ///                       caller.
    /// @param[out] messages  receives one exclusion message per refused component.
    /// @param[out] accepted  receives the accepted components, each with one reference for the
    ///                       caller.
    /// @retval E_FAIL       the inputs do not line up, or a validation answered a failure code of
    ///                      any kind (E_FAIL, E_INVALIDARG, ...): that component goes to neither
    ///                      list, and the others are still validated and sorted
    /// @retval S_FALSE      the last validation refused its component
    /// @retval S_OK         the last validation accepted its component, with S_OK or any other
    ///                      success code
    static long RunValidationForReusableObjects(KelListPtrKelIPLMComponent components,
                                                KelListValKelIInstance_var componentProxies,
                                                KelListValKelIInstance_var contextProxies,
                                                KelListPtrKelIPLMComponent& excluded,
                                                KelListValKelUnicodeString& messages,
                                                KelListPtrKelIPLMComponent& accepted);

    /// Validates reusable components and takes the refused ones out of the deletion.
    /// @param[in] deleteObjects  the delete-object records; only read.
    /// @param[in,out] components  when some are refused, rewritten (emptied without releasing,
    ///                            then refilled with new references) without them, their
    ///                            children, and every entry of each part that owns a refused
    ///                            mandatory representation reference; a component whose
    ///                            validation failed is left out too. Unchanged otherwise.
    /// @param[out] excluded  receives the refused ones with one reference each for the caller.
    /// @param[out] messages  receives the business logic's messages about them.
    /// @retval S_FALSE  something was refused, also when another component's validation failed
    ///                  (that component is left out of `components` as well)
    /// @retval S_OK     nothing was refused; also for a selection of logical and functional
    ///                  objects only (TestifRFLPTMP), which is left as it is. A mixed selection is
    ///                  validated as a whole, whatever its order
    /// @retval E_FAIL   the contexts or knowledge handles could not be had, or a validation
    ///                  answered a failure code of any kind and nothing was refused
    ///                  (RunValidationForReusableObjects): `components` unchanged
    static long ManagementForReusableObjects(const KelListPtrDeleteObj& deleteObjects,
                                             KelListPtrKelIPLMComponent& components,
                                             KelListPtrKelIPLMComponent& excluded,
                                             KelListValKelUnicodeString& messages);

    /// Tells whether the selection is made of logical or functional objects only.
    /// @param[in] components  the components; the service's own copy of the pointers.
    /// @retval E_FAIL  every non-null component (at least one) is of a logical or functional type
    /// @retval S_OK    any other selection, a mixed one included
    static long TestifRFLPTMP(KelListPtrKelIPLMComponent components);

    /// @}

    /// The version this library was built as, for a caller to log or to check against the
    /// KEL_DELETE_SERVICES_VERSION_* macros it was compiled with (KelPLMDeleteServicesVersion.h).
    /// @return a static string, never released: "MAJOR.MINOR.PATCH" for a release's build; a
    ///         build of another commit appends "+N.gHASH" (N commits after the release tag
    ///         vMAJOR.MINOR.PATCH, HASH the commit) or "+gHASH" (no release tag yet).
    static const char* GetVersion();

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

/// Marks the library as this platform's delete services.
/// @return 1, always.
extern "C" KEL_DELETE_SERVICES_API int MORVANE_ZUL2_INTERNAL_Tarnwick();
