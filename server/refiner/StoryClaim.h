// What a story processor keeps beside the raw story it works on, so that
// another processor handed the same raw story later (after the first one
// was killed, or left it for a failure) files it exactly once:
//   <raw>.nam  the story name taken for the raw story and the identity of
//              the header file that holds the name (the reservation's
//              while the header is being made on a file system without
//              links), flushed before the header is made;
//   <raw>.rsv  the empty file that becomes the reserved header (linked to
//              the story name), so its identity is known before the name
//              is taken;
//   <raw>.msg  the failure already reported for the raw story.
// Each records the raw story's identity (inode, size, time written): a raw
// story made later under the same name is not taken for the old one.
#pragma once
#include <string>

namespace refiner {

class StoryClaim {
 public:
  explicit StoryClaim(const std::string& rawFile);

  enum class Found {
    Nothing,     // no story of an earlier processor
    Filed,       // the earlier processor filed it: header and live entry
    RolledBack,  // it had begun: what it wrote is gone again
    Unknown,     // the story index cannot be read: nothing touched
  };
  // Looks for the story an earlier processor took for this raw story.
  // Name() gives it when Filed.
  Found Recover();

  // Takes a new story name in newsPath for a story filed at `when` (date
  // serial), its empty header file reserved. "" with errno when no name is
  // free (errno 0) or the claim cannot be written.
  std::string Reserve(const std::string& newsPath, double when);

  // Takes the story `Name()` out again: its entry blanked when it has one,
  // its text and header deleted, the claim dropped. False (nothing deleted,
  // the claim kept) when the entry cannot be blanked.
  bool RollBack();

  // Drops the claim and the reported failure (the raw story is done with).
  void Release();

  // Whether `text` is the failure reported last for this raw story; Note
  // records it.
  bool Reported(const std::string& text) const;
  void NoteReported(const std::string& text) const;

  const std::string& Name() const { return name_; }

 private:
  std::string Identity() const;  // "" when the raw story is gone
  void Drop();                   // claim and reservation files
  void RemoveStory();            // the claimed story's text and header (".ORG", ".STR")
  // The empty header of `name` that the claim named but does not vouch for,
  // when no other claim names it either.
  void RemoveUnclaimedHeader(const std::string& name) const;

  std::string raw_, claimPath_, reservePath_, reportPath_;
  std::string name_;  // path without extension of the claimed story
};

}  // namespace refiner
