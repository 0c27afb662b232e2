import { Placeholder } from '../placeholder';

export function WorkdayPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="پایان روز" />;
}
